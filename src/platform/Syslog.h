// A client of the system log: sends each message as one datagram in the format of
// syslog(3), "<PRI>Mmm dd hh:mm:ss IDENT[PID]: MESSAGE", to the log socket (journald
// and rsyslog listen on /dev/log). It never blocks and never fails its caller: a
// message that cannot be delivered (no log daemon, queue full) is dropped.
#pragma once

#include <ctime>
#include <string>

class CSyslog
{
public:
    enum class Severity { Error = 3, Warning = 4, Information = 6 };

    static constexpr const char* kDefaultSocketPath = "/dev/log";
    // LOG_USER: messages of user programs.
    static constexpr int kUserFacility = 1;

    // Makes the socket and connects it to `socketPath`. Not being able to connect is
    // not an error: every Send tries again, so a log daemon started later is found.
    CSyslog(std::string ident, std::string socketPath = kDefaultSocketPath);
    ~CSyslog();
    CSyslog(const CSyslog&) = delete;
    CSyslog& operator=(const CSyslog&) = delete;

    // False only when no socket could be made at all (then Send does nothing).
    bool IsUsable() const { return m_nSocket >= 0; }

    // Sends one message (UTF-8, one line). Returns whether the datagram was delivered.
    bool Send(Severity severity, const std::string& message);

    // The datagram for a message: priority, local time stamp, identity and process id.
    static std::string FormatDatagram(int facility, Severity severity, std::time_t when, const std::string& ident,
                                      long pid, const std::string& message);

private:
    bool Connect();
    void CloseSocket();
    void OpenSocket();

    std::string m_strIdent;
    std::string m_strSocketPath;
    int m_nSocket = -1;
    bool m_bConnected = false;
};
