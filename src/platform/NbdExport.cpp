#include "platform/NbdExport.h"

#include "platform/ResolvedPath.h"

#include <libnbd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Transfers are cut into requests of this size, all sent before the first reply is waited
// for: a server such as qemu-nbd answers several smaller requests at once where it works
// through one large one in turn. Well below the 32 MiB that NBD servers take by convention.
constexpr std::size_t kMaxRequestBytes = 256u << 10;
// The handshake's poll waits at most this long at a time, so that its deadline is seen.
constexpr int kPollSliceMs = 20;
// For qemu-nbd: request buffers stay with it (see Connect).
constexpr const char* kQemuNbdAllocator = "GLIBC_TUNABLES=glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=1048576";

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

// One libnbd handle, and the thread that drives its socket. Transfers may come from several
// threads at once: each submits its requests with a completion callback and waits for its
// own; the connection's thread polls the socket (and an eventfd that a submitter rings) and
// lets libnbd act, so that every caller's requests are in flight together.
class CNbdConnection
{
public:
    static std::unique_ptr<CNbdConnection> Connect(const CDriveSource& source, bool writable, int* error);

    ~CNbdConnection()
    {
        m_stop = true;
        Ring();
        if (m_driver.joinable())
            m_driver.join();
        // Waits for a qemu-nbd of ours to end; libnbd asks it to.
        nbd_close(m_handle);
        if (m_wake >= 0)
            ::close(m_wake);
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
    // The requests of one transfer; lives on the caller's stack until every one is retired.
    struct CBatch
    {
        std::mutex mutex;
        std::condition_variable retired;
        std::size_t left = 0;
    };
    struct CRequest
    {
        CBatch* batch = nullptr;
        std::size_t length = 0;
        int error = 0;
    };

    explicit CNbdConnection(nbd_handle* handle) : m_handle(handle) {}
    static int OnRetired(void* data, int* error);
    // Waits until every request of `batch` is retired; past `deadline` the connection is shut
    // first, so that libnbd retires them (with an error) and no reply lands later. True when
    // the deadline passed.
    bool Wait(CBatch& batch, Clock::time_point deadline);
    void Drive();
    void Ring();
    void Shut();

    nbd_handle* m_handle;
    CNbdExportInfo m_info;
    std::atomic<bool> m_broken = false;
    std::atomic<bool> m_stop = false;
    int m_wake = -1;  // eventfd: the driver looks at the socket again
    std::thread m_driver;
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
        // qemu-nbd's allocator gives the buffers of a burst of replies back to the system and
        // faults them in again for the next burst, which halves its throughput; env(1) keeps
        // them (it execs qemu-nbd in its own process, so socket activation still finds it).
        const std::string env = FindOnPath("env");
        if (!env.empty())
            arguments = {env, kQemuNbdAllocator};
        arguments.insert(arguments.end(), {server, "--format=" + source.imageFormat});
        if (!writable)
            arguments.push_back("--read-only");
        arguments.push_back("--");
        arguments.push_back(*image);
    }
    nbd_handle* handle = nbd_create();
    if (!handle)
        return fail(LastNbdErrno());
    std::unique_ptr<CNbdConnection> connection(new CNbdConnection(handle));
    // The URI is the user's own: a tls-psk-file named in it is theirs to name. Only the
    // transports of the schemes that name an export here, never one that runs a command.
    nbd_set_uri_allow_local_file(handle, true);
    nbd_set_uri_allow_transports(handle, LIBNBD_ALLOW_TRANSPORT_TCP | LIBNBD_ALLOW_TRANSPORT_UNIX |
                                             LIBNBD_ALLOW_TRANSPORT_VSOCK);
    // Reads land in a buffer of our own, of which only the bytes a reply filled are handed
    // over (Transfer): clearing it first would only cost time.
    nbd_set_pread_initialize(handle, false);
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
    connection->m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->m_wake < 0)
        return fail(errno);
    connection->m_driver = std::thread(&CNbdConnection::Drive, connection.get());
    return connection;
}

void CNbdConnection::Ring()
{
    const std::uint64_t one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0) {
        // Already rung (the counter is full) or closed: the driver looks anyway.
    }
}

void CNbdConnection::Shut()
{
    m_broken = true;
    const int fd = nbd_aio_get_fd(m_handle);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    Ring();
}

// The connection's thread: polls the socket in the direction libnbd wants, and the eventfd,
// until the connection dies or the owner goes. A dead connection has retired every request.
void CNbdConnection::Drive()
{
    while (!m_stop) {
        const int fd = nbd_aio_get_fd(m_handle);
        if (fd < 0 || nbd_aio_is_dead(m_handle) == 1 || nbd_aio_is_closed(m_handle) == 1) {
            m_broken = true;
            break;
        }
        const unsigned direction = nbd_aio_get_direction(m_handle);
        pollfd watch[2] = {{fd, 0, 0}, {m_wake, POLLIN, 0}};
        if (direction & LIBNBD_AIO_DIRECTION_READ)
            watch[0].events |= POLLIN;
        if (direction & LIBNBD_AIO_DIRECTION_WRITE)
            watch[0].events |= POLLOUT;
        if (::poll(watch, 2, -1) < 0 && errno != EINTR)
            break;
        if (watch[1].revents & POLLIN) {
            std::uint64_t count = 0;
            static_cast<void>(::read(m_wake, &count, sizeof count));
        }
        if (watch[0].revents & (POLLIN | POLLHUP | POLLERR))
            nbd_aio_notify_read(m_handle);
        else if (watch[0].revents & POLLOUT)
            nbd_aio_notify_write(m_handle);
    }
    if (m_broken) {
        // Requests still queued when the connection died are retired by libnbd; a poll of the
        // dead handle lets it finish that.
        nbd_poll(m_handle, 0);
    }
}

int CNbdConnection::OnRetired(void* data, int* error)
{
    auto* request = static_cast<CRequest*>(data);
    std::lock_guard lock(request->batch->mutex);
    request->error = *error;
    if (--request->batch->left == 0)
        request->batch->retired.notify_all();
    return 1;  // retired here: no nbd_aio_command_completed for it
}

bool CNbdConnection::Wait(CBatch& batch, Clock::time_point deadline)
{
    std::unique_lock lock(batch.mutex);
    const auto allRetired = [&batch] { return batch.left == 0; };
    if (batch.retired.wait_until(lock, deadline, allRetired))
        return false;
    // No reply may land in the caller's buffer after we return: shut the socket, and libnbd
    // retires every request in flight with an error.
    lock.unlock();
    Shut();
    lock.lock();
    batch.retired.wait(lock, allRetired);
    return true;
}

IoResult CNbdConnection::Transfer(std::uint64_t absolute, std::uint8_t* readInto, const std::uint8_t* writeFrom,
                                  std::size_t length, IoResult result)
{
    result.bytes = 0;
    // A read lands in a buffer of the thread's first, so that a failed one leaves the caller's
    // bytes as they were.
    thread_local std::vector<std::uint8_t> landing;
    if (readInto && landing.size() < length)
        landing.resize(length);
    CBatch batch;
    std::vector<CRequest> requests((length + kMaxRequestBytes - 1) / kMaxRequestBytes);
    std::size_t submitted = 0;
    int submitError = 0;
    for (std::size_t done = 0; done < length; done += kMaxRequestBytes) {
        CRequest& request = requests[submitted];
        request.batch = &batch;
        request.length = std::min(kMaxRequestBytes, length - done);
        {
            std::lock_guard lock(batch.mutex);
            ++batch.left;
        }
        const nbd_completion_callback retired{OnRetired, &request, nullptr};
        const std::int64_t cookie =
            readInto ? nbd_aio_pread(m_handle, landing.data() + done, request.length, absolute + done, retired, 0)
                     : nbd_aio_pwrite(m_handle, writeFrom + done, request.length, absolute + done, retired, 0);
        if (cookie < 0) {
            submitError = LastNbdErrno();
            std::lock_guard lock(batch.mutex);
            --batch.left;
            break;
        }
        ++submitted;
    }
    Ring();
    const bool timedOut = Wait(batch, Clock::now() + std::chrono::milliseconds(g_replyTimeoutMs.load()));
    for (std::size_t n = 0; n < submitted; ++n) {
        if (requests[n].error != 0 || timedOut) {
            result.error = timedOut ? ETIMEDOUT : requests[n].error;
            break;
        }
        result.bytes += requests[n].length;
    }
    if (result.error == 0 && submitError != 0)
        result.error = submitError;
    if (result.error != 0 && (nbd_aio_is_dead(m_handle) == 1 || nbd_aio_is_closed(m_handle) == 1))
        m_broken = true;
    if (readInto)
        std::copy_n(landing.data(), result.bytes, readInto);
    return result;
}

int CNbdConnection::Flush()
{
    // A server without a flush command keeps no write cache to flush.
    if (nbd_can_flush(m_handle) != 1)
        return 0;
    CBatch batch;
    CRequest request;
    request.batch = &batch;
    batch.left = 1;
    if (nbd_aio_flush(m_handle, nbd_completion_callback{OnRetired, &request, nullptr}, 0) < 0)
        return LastNbdErrno();
    Ring();
    if (Wait(batch, Clock::now() + std::chrono::milliseconds(g_replyTimeoutMs.load())))
        return ETIMEDOUT;
    return request.error;
}

// ---------------------------------------------------------------------------------------------

namespace NbdExport {

void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds reply)
{
    g_connectTimeoutMs = connect.count();
    g_replyTimeoutMs = reply.count();
}

bool OpensAtOnce(const CDriveSource& source)
{
    if (source.kind != SourceKind::NbdUri && source.kind != SourceKind::DiskImage)
        return true;
    const std::string key = KnownKey(source);
    const std::lock_guard lock(g_knownMutex);
    return !key.empty() && g_known.contains(key);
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
