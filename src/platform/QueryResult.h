// The answer of a drive query: a value, or what went wrong and where.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Why a query has no answer. errorNumber 0 means that nothing failed but there is nothing to
// report (no file system recognised, a drive without counters); otherwise it is the errno of
// the failed call and offset the byte offset, on the device or file, of the read that failed.
struct CQueryError
{
    int errorNumber = 0;
    std::uint64_t offset = 0;
    std::string what;     // the device or file, and the step: "/dev/sdb: partition table"
};

template <typename T>
class CQueryResult
{
public:
    // No answer and no reason: a position without a drive.
    CQueryResult() : m_error(CQueryError{0, 0, "no drive"}) {}
    CQueryResult(T value) : m_value(std::move(value)) {}
    CQueryResult(CQueryError error) : m_error(std::move(error)) {}

    bool has_value() const { return m_value.has_value(); }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return &*m_value; }
    // The value itself, to move a value that cannot be copied out: std::move(*answer).
    T& operator*() { return *m_value; }
    T* operator->() { return &*m_value; }
    T value_or(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    const std::optional<T>& Value() const { return m_value; }
    // Meaningful only without a value.
    const CQueryError& Error() const { return m_error; }

    friend bool operator==(const CQueryResult& answer, const T& value) { return answer.m_value && *answer.m_value == value; }

private:
    std::optional<T> m_value;
    CQueryError m_error;
};
