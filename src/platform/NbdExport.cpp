#include "platform/NbdExport.h"

#include "platform/ResolvedPath.h"

#include <libnbd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Requests are cut to this size: the largest that NBD servers take by convention.
constexpr std::size_t kMaxRequestBytes = 32u << 20;
// One poll of the socket waits at most this long, so that a command submitted meanwhile by
// another thread is sent, and a deadline is seen, soon.
constexpr int kPollSliceMs = 20;

std::atomic<std::int64_t> g_connectTimeoutMs{30000};
std::atomic<std::int64_t> g_replyTimeoutMs{30000};

int LastNbdErrno()
{
    const int error = nbd_get_errno();
    return error != 0 ? error : EIO;
}

// The program on PATH, or empty.
std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t begin = 0; begin <= folders.size();) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        if (end > begin) {
            const std::string candidate = folders.substr(begin, end - begin) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        begin = end + 1;
    }
    return {};
}

// What a connection found out about each export, by its kind and name.
std::mutex g_knownMutex;
std::map<std::string, CNbdExportInfo> g_known;

std::string KnownKey(const CDriveSource& source)
{
    if (source.kind != SourceKind::DiskImage)
        return "uri:" + source.path;
    // A changed image (grown, written by someone else) is learnt again.
    struct stat info {};
    if (::stat(source.path.c_str(), &info) != 0)
        return {};
    return "image:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

// Every open backend by what it serves (UserKey), so that a write can make the others let go.
std::mutex g_usersMutex;
std::multimap<std::string, CNbdBackend*> g_users;

// The same image whatever its name, or the same URI.
std::string UserKey(const CDriveSource& source)
{
    if (source.kind != SourceKind::DiskImage)
        return "uri:" + source.path;
    struct stat info {};
    if (::stat(source.path.c_str(), &info) != 0)
        return "path:" + source.path;
    return "image:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

}  // namespace

// One libnbd handle. Transfers may come from several threads at once: each submits its
// commands, and whichever finds no other poller polls the socket for everyone.
class CNbdConnection
{
public:
    static std::unique_ptr<CNbdConnection> Connect(const CDriveSource& source, bool writable, int* error);

    ~CNbdConnection()
    {
        // Waits for a qemu-nbd of ours to end; it ends once its only client is gone.
        nbd_close(m_handle);
    }
    CNbdConnection(const CNbdConnection&) = delete;
    CNbdConnection& operator=(const CNbdConnection&) = delete;

    bool Broken() const { return m_broken; }
    const CNbdExportInfo& Info() const { return m_info; }

    IoResult Transfer(std::uint64_t absolute, std::uint8_t* readInto, const std::uint8_t* writeFrom,
                      std::size_t length, IoResult result);
    // nbd_flush: the writes made so far are on the server's stable storage. 0 or the errno.
    int Flush();

private:
    explicit CNbdConnection(nbd_handle* handle) : m_handle(handle) {}
    // Waits for `cookie` until `deadline`: 0 when it succeeded, else its errno (ETIMEDOUT once
    // the deadline passed, after the connection was shut so that the command is retired).
    int Wait(std::int64_t cookie, Clock::time_point deadline);
    // Polls the socket once for up to kPollSliceMs and lets libnbd act on what it says.
    void PollOnce(int sliceMs);
    void Shut();

    nbd_handle* m_handle;
    CNbdExportInfo m_info;
    std::atomic<bool> m_broken = false;
    std::mutex m_pollMutex;
    std::condition_variable m_polled;
    bool m_polling = false;
};

std::unique_ptr<CNbdConnection> CNbdConnection::Connect(const CDriveSource& source, bool writable, int* error)
{
    const auto fail = [error](int code) -> std::unique_ptr<CNbdConnection> {
        if (error)
            *error = code;
        return nullptr;
    };
    std::vector<std::string> arguments;
    if (source.kind == SourceKind::DiskImage) {
        const std::string server = FindOnPath("qemu-nbd");
        if (server.empty())
            return fail(NbdExport::kNoQemuNbd);
        // An absolute path, so that qemu never reads a "protocol:" prefix in the file's name.
        const std::optional<std::string> image = ResolvedPath::Of(source.path);
        if (!image)
            return fail(errno ? errno : ENOENT);
        arguments = {server, "--format=" + source.imageFormat};
        if (!writable)
            arguments.push_back("--read-only");
        arguments.push_back("--");
        arguments.push_back(*image);
    }
    nbd_handle* handle = nbd_create();
    if (!handle)
        return fail(LastNbdErrno());
    std::unique_ptr<CNbdConnection> connection(new CNbdConnection(handle));
    // The URI is the user's own: a tls-psk-file named in it is theirs to name.
    nbd_set_uri_allow_local_file(handle, true);
    int started = -1;
    if (source.kind == SourceKind::DiskImage) {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        started = nbd_aio_connect_systemd_socket_activation(handle, argv.data());
    } else {
        started = nbd_aio_connect_uri(handle, source.path.c_str());
    }
    if (started != 0)
        return fail(LastNbdErrno());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_connectTimeoutMs.load());
    while (nbd_aio_is_connecting(handle) == 1) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return fail(ETIMEDOUT);
        if (nbd_poll(handle, static_cast<int>(std::min<std::int64_t>(left, kPollSliceMs))) < 0)
            return fail(LastNbdErrno());
    }
    if (nbd_aio_is_ready(handle) != 1)
        return fail(LastNbdErrno());
    const std::int64_t size = nbd_get_size(handle);
    if (size < 0)
        return fail(LastNbdErrno());
    connection->m_info.sizeBytes = static_cast<std::uint64_t>(size);
    const std::int64_t minimum = nbd_get_block_size(handle, LIBNBD_SIZE_MINIMUM);
    connection->m_info.minimumBlockBytes = minimum > 0 ? static_cast<std::uint32_t>(minimum) : 1;
    connection->m_info.readOnly = nbd_is_read_only(handle) == 1;
    connection->m_info.multiConn = nbd_can_multi_conn(handle) == 1;
    if (source.kind == SourceKind::DiskImage)
        connection->m_info.readOnly = ::access(source.path.c_str(), W_OK) != 0;
    return connection;
}

void CNbdConnection::Shut()
{
    m_broken = true;
    const int fd = nbd_aio_get_fd(m_handle);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void CNbdConnection::PollOnce(int sliceMs)
{
    const int fd = nbd_aio_get_fd(m_handle);
    if (fd < 0) {
        m_broken = true;
        return;
    }
    const unsigned direction = nbd_aio_get_direction(m_handle);
    pollfd watch{fd, 0, 0};
    if (direction & LIBNBD_AIO_DIRECTION_READ)
        watch.events |= POLLIN;
    if (direction & LIBNBD_AIO_DIRECTION_WRITE)
        watch.events |= POLLOUT;
    const int ready = ::poll(&watch, 1, sliceMs);
    if (ready <= 0)
        return;
    if (watch.revents & (POLLIN | POLLHUP | POLLERR))
        nbd_aio_notify_read(m_handle);
    else if (watch.revents & POLLOUT)
        nbd_aio_notify_write(m_handle);
    if (nbd_aio_is_dead(m_handle) == 1 || nbd_aio_is_closed(m_handle) == 1)
        m_broken = true;
}

int CNbdConnection::Wait(std::int64_t cookie, Clock::time_point deadline)
{
    bool timedOut = false;
    std::unique_lock lock(m_pollMutex);
    while (true) {
        const int done = nbd_aio_command_completed(m_handle, cookie);
        if (done == 1)
            return 0;
        if (done < 0) {
            const int error = LastNbdErrno();
            return timedOut ? ETIMEDOUT : error;
        }
        if (!timedOut && Clock::now() >= deadline) {
            // No reply may land in the caller's buffer after we return: shut the socket, and
            // libnbd retires every command in flight with an error.
            timedOut = true;
            Shut();
        }
        if (nbd_aio_is_dead(m_handle) == 1 || nbd_aio_is_closed(m_handle) == 1) {
            m_broken = true;
            if (nbd_aio_command_completed(m_handle, cookie) == 1)
                return 0;
            return timedOut ? ETIMEDOUT : ENOTCONN;
        }
        if (m_polling) {
            m_polled.wait_for(lock, std::chrono::milliseconds(kPollSliceMs));
            continue;
        }
        m_polling = true;
        lock.unlock();
        PollOnce(kPollSliceMs);
        lock.lock();
        m_polling = false;
        m_polled.notify_all();
    }
}

IoResult CNbdConnection::Transfer(std::uint64_t absolute, std::uint8_t* readInto, const std::uint8_t* writeFrom,
                                  std::size_t length, IoResult result)
{
    result.bytes = 0;
    // Every piece goes out at once; the bytes count only up to the first piece that fails.
    struct CPiece
    {
        std::int64_t cookie;
        std::size_t length;
    };
    std::vector<CPiece> pieces;
    int submitError = 0;
    // A read lands in a buffer of the thread's first, so that a failed one leaves the caller's
    // bytes as they were.
    thread_local std::vector<std::uint8_t> landing;
    if (readInto && landing.size() < length)
        landing.resize(length);
    for (std::size_t done = 0; done < length;) {
        const std::size_t piece = std::min(kMaxRequestBytes, length - done);
        const std::uint64_t offset = absolute + done;
        const std::int64_t cookie =
            readInto ? nbd_aio_pread(m_handle, landing.data() + done, piece, offset, nbd_completion_callback{}, 0)
                     : nbd_aio_pwrite(m_handle, writeFrom + done, piece, offset, nbd_completion_callback{}, 0);
        if (cookie < 0) {
            submitError = LastNbdErrno();
            if (nbd_aio_is_dead(m_handle) == 1 || nbd_aio_is_closed(m_handle) == 1)
                m_broken = true;
            break;
        }
        pieces.push_back({cookie, piece});
        done += piece;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_replyTimeoutMs.load());
    bool failed = false;
    for (const CPiece& piece : pieces) {
        const int error = Wait(piece.cookie, deadline);
        if (failed)
            continue;  // waited for all the same: their buffers are the caller's
        if (error != 0) {
            result.error = error;
            failed = true;
            continue;
        }
        result.bytes += piece.length;
    }
    if (!failed && submitError != 0)
        result.error = submitError;
    if (readInto)
        std::copy_n(landing.data(), result.bytes, readInto);
    return result;
}

int CNbdConnection::Flush()
{
    const std::int64_t cookie = nbd_aio_flush(m_handle, nbd_completion_callback{}, 0);
    if (cookie < 0)
        return LastNbdErrno();
    return Wait(cookie, Clock::now() + std::chrono::milliseconds(g_replyTimeoutMs.load()));
}

// ---------------------------------------------------------------------------------------------

namespace NbdExport {

void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds reply)
{
    g_connectTimeoutMs = connect.count();
    g_replyTimeoutMs = reply.count();
}

}  // namespace NbdExport

std::unique_ptr<CNbdBackend> CNbdBackend::Open(const CDriveSource& source, DeviceAccess access, int* error)
{
    const auto fail = [error](int code) -> std::unique_ptr<CNbdBackend> {
        if (error)
            *error = code;
        return nullptr;
    };
    if (source.kind == SourceKind::DiskImage && source.imageFormat.empty())
        return fail(EINVAL);
    std::unique_ptr<CNbdBackend> backend(new CNbdBackend(source));
    const std::string key = KnownKey(source);
    if (key.empty())
        return fail(errno ? errno : ENOENT);
    std::optional<CNbdExportInfo> known;
    {
        std::lock_guard lock(g_knownMutex);
        if (const auto found = g_known.find(key); found != g_known.end())
            known = found->second;
    }
    if (known) {
        backend->m_info = *known;
    } else {
        int connectError = 0;
        std::shared_ptr<CNbdConnection> first = CNbdConnection::Connect(source, false, &connectError);
        if (!first)
            return fail(connectError);
        backend->Learn(*first);
        backend->m_slots[0].connection = std::move(first);
    }
    if (access == DeviceAccess::ReadWrite && backend->m_info.readOnly)
        return fail(EROFS);
    backend->m_userKey = UserKey(source);
    std::lock_guard lock(g_usersMutex);
    g_users.emplace(backend->m_userKey, backend.get());
    return backend;
}

CNbdBackend::~CNbdBackend()
{
    std::lock_guard lock(g_usersMutex);
    const auto [first, last] = g_users.equal_range(m_userKey);
    for (auto user = first; user != last; ++user) {
        if (user->second == this) {
            g_users.erase(user);
            break;
        }
    }
}

void CNbdBackend::DropReadConnections()
{
    for (CSlot& slot : m_slots) {
        std::lock_guard slotLock(slot.mutex);
        slot.connection.reset();
    }
}

void CNbdBackend::Learn(const CNbdConnection& connection)
{
    m_info = connection.Info();
    m_learnt = true;
    const std::string key = KnownKey(m_source);
    if (key.empty())
        return;
    std::lock_guard lock(g_knownMutex);
    g_known[key] = m_info;
}

std::shared_ptr<CNbdConnection> CNbdBackend::ReadConnection(int* error)
{
    // Several connections only where the server says they see the same data, and never for a
    // disk image: each connection would be a qemu-nbd of its own.
    // What an earlier handle learnt may be out of date: the spread waits for a connection of
    // this handle's own.
    const bool spread = m_learnt && m_info.multiConn && m_source.kind == SourceKind::NbdUri;
    CSlot& slot = m_slots[spread ? m_nextSlot++ % kMaxConnections : 0];
    std::lock_guard lock(slot.mutex);
    if (slot.connection && !slot.connection->Broken())
        return slot.connection;
    slot.connection.reset();
    std::shared_ptr<CNbdConnection> connection = CNbdConnection::Connect(m_source, false, error);
    if (connection) {
        slot.connection = connection;
        if (!m_learnt)
            Learn(*connection);
    }
    return connection;
}

IoResult CNbdBackend::Read(std::uint64_t absolute, std::uint8_t* into, std::size_t length, IoResult result)
{
    std::shared_lock lock(m_writeLock);
    int error = 0;
    const std::shared_ptr<CNbdConnection> connection = ReadConnection(&error);
    if (!connection) {
        result.error = error ? error : EIO;
        return result;
    }
    return connection->Transfer(absolute, into, nullptr, length, result);
}

IoResult CNbdBackend::Write(std::uint64_t absolute, const std::uint8_t* from, std::size_t length, IoResult result)
{
    // Every reading connection to the same image or export goes first, this handle's and
    // the others' (the view's, a search's): a read-only qemu-nbd keeps the image locked and
    // its metadata cached, and would neither let the write in nor see it; a server without
    // multi-conn does not promise that another connection sees the write. Their next read
    // connects again. One write at a time in the process, so that two never wait for each
    // other's handles.
    std::lock_guard users(g_usersMutex);
    const auto [first, last] = g_users.equal_range(m_userKey);
    for (auto user = first; user != last; ++user) {
        if (user->second == this)
            continue;
        std::unique_lock otherLock(user->second->m_writeLock);
        user->second->DropReadConnections();
    }
    std::unique_lock lock(m_writeLock);
    DropReadConnections();
    int error = 0;
    const std::unique_ptr<CNbdConnection> writer = CNbdConnection::Connect(m_source, true, &error);
    if (!writer) {
        result.error = error ? error : EIO;
        return result;
    }
    if (writer->Info().readOnly) {
        result.error = EROFS;
        return result;
    }
    result = writer->Transfer(absolute, nullptr, from, length, result);
    if (result.bytes > 0)
        if (const int flushError = writer->Flush(); flushError != 0 && result.error == 0)
            result.error = flushError;
    return result;
}
