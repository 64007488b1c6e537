// A system log of a test's own: a datagram socket bound in a folder of the test, given to the
// code under test as its log destination (CSyslog's socket path). Records arrive in the
// journal's native protocol and are read back field by field.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// One record: its fields by name.
struct CLogRecord
{
    std::map<std::string, std::string> fields;

    // The field's value; empty when the record has no such field.
    std::string Field(const std::string& name) const;
    std::string Message() const { return Field("MESSAGE"); }
    bool Has(const std::string& name) const { return fields.count(name) != 0; }
};

std::ostream& operator<<(std::ostream& out, const CLogRecord& record);

// The login name of the user the test runs as, which the program's log records name: from
// the user database, the numeric id as text when the user has no entry there.
std::string TestUserName();

// Reads one datagram of the journal's native protocol; nothing when it is malformed (a
// field without "=" or a length, a length past the end, a missing line feed).
std::optional<CLogRecord> ParseNativeRecord(std::string_view datagram);

class CLogSink
{
public:
    // Binds `socketPath` (replacing a stale socket file there).
    explicit CLogSink(std::string socketPath);
    ~CLogSink();
    CLogSink(const CLogSink&) = delete;
    CLogSink& operator=(const CLogSink&) = delete;

    bool IsBound() const { return m_nSocket >= 0; }
    const std::string& Path() const { return m_strPath; }

    // Every record received since the last call, oldest first. Datagrams on a local socket
    // are queued by the time the sender returns, so nothing needs waiting for. A datagram
    // that is not a well-formed record is returned as a record holding only the field
    // "MALFORMED" with the raw bytes, so that a test sees it.
    std::vector<CLogRecord> Take();

private:
    std::string m_strPath;
    int m_nSocket = -1;
};
