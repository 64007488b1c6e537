// An owned file descriptor: closed when the owner goes, moved but never copied.
#pragma once

#include <string>
#include <utility>

class CFileDescriptor
{
public:
    CFileDescriptor() = default;
    // Takes ownership of `fd` (-1 for none).
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor() { Close(); }
    CFileDescriptor(CFileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CFileDescriptor& operator=(CFileDescriptor&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    // open(2) with O_CLOEXEC added, retried on EINTR. Invalid, with errno set, on failure.
    static CFileDescriptor Open(const std::string& path, int flags);

    bool IsValid() const { return m_fd >= 0; }
    explicit operator bool() const { return IsValid(); }
    int Get() const { return m_fd; }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(m_fd, -1); }
    // Closes now; errno is kept as it was.
    void Close();

private:
    int m_fd = -1;
};
