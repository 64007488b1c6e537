/*
 * Delivers log records by one of three routes, chosen anew in Send for each record: the writer's
 * own datagram socket, the journal, or syslog(3). RecordFields builds the field list for the first
 * two, which NativeRecord or SendToJournal then encodes; SyslogLine flattens message and fields
 * for the third. The own socket lives from constructor to destructor, while the syslog identity is
 * shared by the whole process and guarded by a mutex. Failures come back as false.
 */
#include "platform/Syslog.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace {

// Fails for a path that does not fit sun_path with its terminating zero, which the zeroed
// structure supplies. An empty path is refused too.
bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

CSyslog::CSyslog(std::string ident, std::string socketPath)
    : m_strIdent(std::move(ident)), m_strSocketPath(std::move(socketPath))
{
    // If this fails, m_nSocket stays negative and each later SendToSocket returns false; the
    // constructor reports nothing.
    if (!m_strSocketPath.empty())
        m_nSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

CSyslog::~CSyslog()
{
    if (m_nSocket >= 0)
        ::close(m_nSocket);
}

bool CSyslog::Send(Severity severity, const std::string& message, const std::vector<Field>& fields)
{
    // There is no fallback on this route: a record the socket does not take is not passed to the
    // journal or syslog.
    if (!m_strSocketPath.empty())
        return SendToSocket(NativeRecord(RecordFields(severity, message, fields)));
    // A journal socket left behind by a stopped journald refuses the record: syslog then.
    if (JournalRuns() && SendToJournal(RecordFields(severity, message, fields)))
        return true;
    // syslog(3) drops what nobody listens for without a word: ask the socket first.
    if (!SyslogRuns())
        return false;
    // syslog(3) returns no result, so true here means that a daemon was listening just before, not
    // that it stored the record.
    SendToSyslog(severity, SyslogLine(message, fields));
    return true;
}

std::vector<CSyslog::Field> CSyslog::RecordFields(Severity severity, const std::string& message,
                                                  const std::vector<Field>& fields) const
{
    std::vector<Field> record{{"MESSAGE", message},
                              {"PRIORITY", std::to_string(static_cast<int>(severity))},
                              {"SYSLOG_IDENTIFIER", m_strIdent},
                              {"SYSLOG_FACILITY", std::to_string(kUserFacility)}};
    // The caller's fields are added without a check for names already present.
    record.insert(record.end(), fields.begin(), fields.end());
    return record;
}

bool CSyslog::SendToSocket(const std::string& record) const
{
    sockaddr_un address;
    if (m_nSocket < 0 || !MakeAddress(m_strSocketPath, address))
        return false;
    // Addressed per datagram: a receiver that starts or restarts later is found without
    // any reconnecting; a full queue (EAGAIN) drops the record instead of waiting.
    ssize_t sent;
    // Only an interrupted call is repeated; other errors end the loop and give false.
    do
        sent = ::sendto(m_nSocket, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    while (sent < 0 && errno == EINTR);
    return sent >= 0;
}

bool CSyslog::SendToJournal(const std::vector<Field>& record) const
{
    // The iovecs below point into these strings, so the vector must be complete before the first
    // pointer is taken and must live until the send returns.
    std::vector<std::string> assignments;
    assignments.reserve(record.size());
    for (const Field& field : record)
        assignments.push_back(field.name + "=" + field.value);
    std::vector<iovec> parts;
    parts.reserve(assignments.size());
    for (std::string& assignment : assignments)
        parts.push_back(iovec{assignment.data(), assignment.size()});
    return ::sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

void CSyslog::SendToSyslog(Severity severity, const std::string& line) const
{
    // openlog keeps the pointer it is given, for every later syslog(3) call of the process:
    // the identity lives in storage that outlasts every writer.
    static std::mutex lock;
    // Allocated once and not deleted, so the pointer stays good even for a record logged during
    // static destruction.
    static std::string* const identity = new std::string;
    // Held through the syslog call as well, so that a writer with another identity cannot switch
    // the tag between openlog and the message.
    const std::lock_guard<std::mutex> guard(lock);
    if (*identity != m_strIdent) {
        *identity = m_strIdent;
        ::openlog(identity->c_str(), LOG_PID, LOG_USER);
    }
    ::syslog(LOG_USER | static_cast<int>(severity), "%s", line.c_str());
}

std::string CSyslog::NativeRecord(const std::vector<Field>& fields)
{
    std::string record;
    for (const Field& field : fields) {
        if (field.value.find('\n') == std::string::npos) {
            record += field.name + "=" + field.value + "\n";
            continue;
        }
        // A line feed in the value would end the short form early, so the value is preceded by its
        // length and the receiver need not search for its end.
        record += field.name + "\n";
        std::uint64_t length = field.value.size();
        // Lowest byte first on any host: a length of 300 (0x12C) is written as 2C 01 and six zero
        // bytes.
        for (int i = 0; i < 8; ++i, length >>= 8)
            record += static_cast<char>(length & 0xFF);
        record += field.value + "\n";
    }
    return record;
}

std::string CSyslog::SyslogLine(const std::string& message, const std::vector<Field>& fields)
{
    std::string line = message;
    for (const Field& field : fields)
        line += " " + field.name + "=" + field.value;
    return line;
}

bool CSyslog::SyslogRuns()
{
    sockaddr_un address;
    if (!MakeAddress(kSyslogSocket, address))
        return false;
    // A connect with the wrong socket type fails even while a daemon listens, so both types are
    // tried.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int probe = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (probe < 0)
            continue;
        // The connect sends no data; it fails when the node exists but nobody listens behind it.
        const bool listening = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(probe);
        if (listening)
            return true;
    }
    return false;
}

bool CSyslog::JournalRuns()
{
    struct stat info {};
    // Tests only that a socket node is there, without connecting, which is why Send still checks
    // the result of SendToJournal. lstat does not follow a symbolic link, so a link at this path
    // counts as no journal.
    return ::lstat(kJournalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
}
