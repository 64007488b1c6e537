/*
 * Receives log records on a Unix datagram socket and decodes them into maps of field names and
 * values. The CLogSink constructor binds the socket, Take drains it without blocking, and
 * ParseNativeRecord decodes each datagram. A failed bind leaves the descriptor at -1, and Take
 * then returns an empty list.
 */
#include "support/LogSink.h"

#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Looks the name up without inserting it; Has tells a missing field from an empty one.
std::string CLogRecord::Field(const std::string& name) const
{
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

std::string TestUserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? std::string(entry->pw_name) : std::to_string(::geteuid());
}

std::ostream& operator<<(std::ostream& out, const CLogRecord& record)
{
    out << "{";
    for (const auto& [name, value] : record.fields)
        out << " " << name << "=\"" << value << "\"";
    return out << " }";
}

std::optional<CLogRecord> ParseNativeRecord(std::string_view datagram)
{
    CLogRecord record;
    while (!datagram.empty()) {
        const std::size_t end = datagram.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = datagram.substr(0, end);
        // Only the first "=" separates, so "A=b=c" gives field A the value "b=c". A repeated name
        // keeps its last value.
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            record.fields[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
            datagram.remove_prefix(end + 1);
            continue;
        }
        // NAME\n, 64-bit little-endian length, value, \n
        datagram.remove_prefix(end + 1);
        if (line.empty() || datagram.size() < 8)
            return std::nullopt;
        std::uint64_t length = 0;
        // Starts with the last byte, the most significant: 05 01 followed by six zeros gives 261.
        for (int i = 7; i >= 0; --i)
            length = length << 8 | static_cast<unsigned char>(datagram[static_cast<std::size_t>(i)]);
        datagram.remove_prefix(8);
        // A length below the remaining size guarantees that the closing line feed can be read and
        // that length + 1 does not overflow.
        if (length >= datagram.size() || datagram[length] != '\n')
            return std::nullopt;
        record.fields[std::string(line)] = std::string(datagram.substr(0, length));
        datagram.remove_prefix(length + 1);
    }
    return record;
}

CLogSink::CLogSink(std::string socketPath) : m_strPath(std::move(socketPath))
{
    sockaddr_un address{};
    // The path must leave room for its terminating zero in sun_path.
    if (m_strPath.empty() || m_strPath.size() >= sizeof(address.sun_path))
        return;
    m_nSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_nSocket < 0)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_strPath.c_str(), m_strPath.size() + 1);
    ::unlink(m_strPath.c_str());
    // bind refuses a path that already exists, hence the unlink before it.
    if (::bind(m_nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_nSocket);
        m_nSocket = -1;
    }
}

CLogSink::~CLogSink()
{
    if (m_nSocket < 0)
        return;
    ::close(m_nSocket);
    ::unlink(m_strPath.c_str());
}

std::vector<CLogRecord> CLogSink::Take()
{
    std::vector<CLogRecord> records;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t received = ::recv(m_nSocket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // An empty queue also ends here, as the socket does not block.
        if (received < 0)
            break;
        const std::string_view datagram(buffer.data(), static_cast<std::size_t>(received));
        std::optional<CLogRecord> record = ParseNativeRecord(datagram);
        if (!record) {
            record.emplace();
            record->fields["MALFORMED"] = std::string(datagram);
        }
        records.push_back(std::move(*record));
    }
    return records;
}
