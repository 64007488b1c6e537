// The system log. A record is a message with structured fields. It goes to the journal
// (sd_journal_sendv) when journald runs, where every field is kept and can be searched
// (`journalctl -t sectorix SECTORIX_DEVICE=/dev/sdb1`), and through syslog(3) otherwise,
// with the fields appended to the message as NAME=value pairs so that nothing is lost.
//
// A writer made with a socket path sends every record to that datagram socket instead, in
// the journal's native protocol (the datagrams sd_journal_sendv sends to journald): tests
// read the records from a socket of their own. Sending to it never blocks; a record that
// cannot be delivered there is dropped.
//
// Nothing here fails its caller or throws.
#pragma once

#include <string>
#include <vector>

class CSyslog
{
public:
    // The syslog(3) priorities.
    enum class Severity { Error = 3, Warning = 4, Information = 6 };

    // A journal field: an upper-case name (A-Z, 0-9, _; not starting with _) and any bytes.
    struct Field
    {
        std::string name;
        std::string value;
    };

    // The destination of a writer made without a socket path: the journal or syslog(3).
    static constexpr const char* kSystemLog = "";
    // LOG_USER: messages of user programs.
    static constexpr int kUserFacility = 1;
    // Where journald listens for native records.
    static constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
    // Where syslog(3) sends its records.
    static constexpr const char* kSyslogSocket = "/dev/log";

    // `ident` names the program in every record (SYSLOG_IDENTIFIER, the syslog tag).
    explicit CSyslog(std::string ident, std::string socketPath = kSystemLog);
    ~CSyslog();
    CSyslog(const CSyslog&) = delete;
    CSyslog& operator=(const CSyslog&) = delete;

    // Sends one record: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER and SYSLOG_FACILITY, then
    // `fields`. Returns whether the record was handed over: false when neither journald nor a
    // syslog daemon listens (nor, for a writer of a test's own, its socket).
    bool Send(Severity severity, const std::string& message, const std::vector<Field>& fields = {});

    // One record in the journal's native protocol: "NAME=value\n" for each field, or, when
    // the value holds a line feed, "NAME\n", its length as 64-bit little endian, the value
    // and "\n".
    static std::string NativeRecord(const std::vector<Field>& fields);

    // The message that syslog(3) carries: the message, then " NAME=value" for each field.
    static std::string SyslogLine(const std::string& message, const std::vector<Field>& fields);

    // Whether journald listens on its socket (checked at every record, so that a journal
    // started later is used).
    static bool JournalRuns();
    // Whether a syslog daemon takes records on kSyslogSocket.
    static bool SyslogRuns();

private:
    std::vector<Field> RecordFields(Severity severity, const std::string& message,
                                    const std::vector<Field>& fields) const;
    bool SendToSocket(const std::string& record) const;
    bool SendToJournal(const std::vector<Field>& record) const;
    void SendToSyslog(Severity severity, const std::string& line) const;

    std::string m_strIdent;
    std::string m_strSocketPath;
    int m_nSocket = -1;
};
