#include "platform/Syslog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The time stamp of RFC 3164 always has English month names, whatever the locale.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Errors after which the socket is made again: the log daemon went away or restarted.
bool NeedsReconnect(int error)
{
    return error == ECONNREFUSED || error == ENOTCONN || error == ECONNRESET || error == EPIPE || error == ENOENT
           || error == EDESTADDRREQ;
}

}  // namespace

CSyslog::CSyslog(std::string ident, std::string socketPath)
    : m_strIdent(std::move(ident)), m_strSocketPath(std::move(socketPath))
{
    OpenSocket();
    Connect();
}

CSyslog::~CSyslog()
{
    CloseSocket();
}

void CSyslog::OpenSocket()
{
    m_nSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_bConnected = false;
}

void CSyslog::CloseSocket()
{
    if (m_nSocket >= 0)
        ::close(m_nSocket);
    m_nSocket = -1;
    m_bConnected = false;
}

bool CSyslog::Connect()
{
    if (m_nSocket < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_strSocketPath.empty() || m_strSocketPath.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, m_strSocketPath.data(), m_strSocketPath.size());
    m_bConnected = ::connect(m_nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    return m_bConnected;
}

bool CSyslog::Send(Severity severity, const std::string& message)
{
    const std::string datagram = FormatDatagram(kUserFacility, severity, std::time(nullptr), m_strIdent,
                                                static_cast<long>(::getpid()), message);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_nSocket < 0)
            OpenSocket();
        if (!m_bConnected && !Connect())
            return false;
        ssize_t sent;
        do
            sent = ::send(m_nSocket, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (sent < 0 && errno == EINTR);
        if (sent >= 0)
            return true;
        if (!NeedsReconnect(errno))
            return false;  // queue full or message too long: dropped
        CloseSocket();
    }
    return false;
}

std::string CSyslog::FormatDatagram(int facility, Severity severity, std::time_t when, const std::string& ident,
                                    long pid, const std::string& message)
{
    std::tm local{};
    ::localtime_r(&when, &local);
    char header[64];
    std::snprintf(header, sizeof(header), "<%d>%s %2d %02d:%02d:%02d ", facility * 8 + static_cast<int>(severity),
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return header + ident + "[" + std::to_string(pid) + "]: " + message;
}
