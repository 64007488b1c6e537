/*
 * Runs nbdkit as a child process for tests, either alone or with its export shown as a file by
 * nbdfuse and, when asked, a loop device over that file. Children are started through
 * StartUntilReady, which polls a file that signals readiness, and their process ids stay in
 * members where -1 means no child. The layers of CNbdDevice build on each other in the order
 * server, mount, loop device, and its destructor takes them down in reverse.
 */
#include "support/NbdDevice.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Fixtures {

namespace {

using namespace std::chrono_literals;

// A file that exists but is still empty does not count yet. The error test is needed because a
// failed file_size returns the largest value, which is above zero.
bool HasContent(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return !error && size > 0;
}

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // The bound includes size() and the last entry sets `begin` past it, which ends the loop.
    // Empty entries, as in "/usr/bin::/bin", are skipped.
    for (std::size_t begin = 0; begin <= folders.size();) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(begin, end - begin) + "/" + program;
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Starts `arguments` with its standard output and errors going to `logPath`; -1 when it
// cannot be started.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& logPath)
{
    // The pointers refer to the strings in `arguments`, which must stay unchanged until the spawn
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending keeps the log of earlier starts in the same folder. Standard error is duplicated
    // from standard output afterwards, so both share one file position.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, and the pid is not defined
    // after a failure, so it is reset.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the child `pid` has ended (and is reaped); a reaped or unknown pid counts as ended.
bool HasEnded(pid_t pid)
{
    int status = 0;
    // With WNOHANG the result is 0 while the child runs, its pid once when it ends, and negative
    // after it has been reaped, so asking again later is fine.
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    return result == pid || result < 0;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // The condition is tested before the deadline, so it runs at least once. The steady clock is
    // not affected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Starts `command` and waits until `ready` holds while it runs: false when it cannot start,
// ends first or is not ready within ten seconds.
bool StartUntilReady(const std::vector<std::string>& command, const std::string& logPath,
                     const std::function<bool()>& ready, pid_t* pid)
{
    *pid = Spawn(command, logPath);
    const pid_t child = *pid;
    // The wait stops early when the child dies, and the final test tells that apart from
    // readiness. *pid stays set after a timeout, so the caller still has a child to stop.
    return child > 0 && WaitUntil([&] { return HasEnded(child) || ready(); }, 10s) && !HasEnded(child);
}

// Asks the child to end, then ends it; reaped in both cases.
void Stop(pid_t pid)
{
    // kill with 0 or -1 would signal a whole group or every process it may reach, so such values
    // must not get past this line.
    if (pid <= 0 || HasEnded(pid))
        return;
    ::kill(pid, SIGTERM);
    if (WaitUntil([pid] { return HasEnded(pid); }, 5s))
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

std::optional<std::string> CNbdDevice::Unavailable(bool loopDevice)
{
    // Returns the first obstacle found, or nothing when the device can be used. Root and loop
    // support are examined only when a loop device is wanted.
    for (const char* program : {"nbdkit", "nbdfuse", "fusermount3"})
        if (!OnPath(program))
            return std::string(program) + " is missing (Debian packages nbdkit, libnbd-bin, fuse3)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse is missing or not usable here";
    if (loopDevice && !IsRoot())
        return "needs root for the loop device over the nbdkit export";
    if (loopDevice && ::access("/dev/loop-control", F_OK) != 0)
        return "no loop devices on this machine (/dev/loop-control is missing)";
    return std::nullopt;
}

std::unique_ptr<CNbdDevice> CNbdDevice::Start(const std::string& folder, const Setup& setup, std::string* why)
{
    // The helpers write to their reason pointer without testing it, so they get this local string;
    // `why` itself may be null.
    std::string reason;
    std::unique_ptr<CNbdDevice> device(new CNbdDevice(folder));
    // The mount connects to the server's socket, so it is tried only after the server is ready. On
    // failure the destructor of `device` undoes the steps that succeeded.
    bool made = device->StartServer(setup, &reason) && device->Mount(setup, &reason);
    if (made && setup.loopOptions) {
        device->m_loop = CLoopDevice::Attach(device->FilePath(), *setup.loopOptions, setup.loopPartitions, &reason);
        made = device->m_loop.has_value();
    }
    if (made)
        return device;
    if (why)
        *why = reason;
    return nullptr;
}

CNbdDevice::CNbdDevice(const std::string& folder) : m_folder(folder), m_mount(folder + "/nbd-mount") {}

CNbdDevice::~CNbdDevice()
{
    // The loop device holds the mounted file open and the mount needs the server, so each goes
    // before the one it rests on.
    m_loop.reset();
    Unmount();
    Stop(m_server);
}

void CNbdDevice::StopServer()
{
    // Only the server ends here; the mount and the loop device stay until destruction. Resetting
    // the pid keeps the destructor from using it again.
    Stop(m_server);
    m_server = -1;
}

bool CNbdDevice::StartServer(const Setup& setup, std::string* why)
{
    const std::string pidFile = m_folder + "/nbdkit.pid";
    const std::string log = m_folder + "/nbdkit.log";
    // A pid file left by an earlier run would make the server look ready at once.
    std::filesystem::remove(pidFile);
    // Staying in the foreground keeps nbdkit the direct child whose pid Spawn returned, which the
    // waiting and stopping rely on.
    std::vector<std::string> command = {"nbdkit", "--foreground", "--exit-with-parent",
                                        "--unix", m_folder + "/nbd.sock", "--pidfile", pidFile};
    if (setup.readOnly)
        command.push_back("--readonly");
    for (const std::string& filter : setup.filters)
        command.push_back("--filter=" + filter);
    // The plugin name follows the options, and its own parameters come after it.
    command.push_back(setup.plugin);
    command.insert(command.end(), setup.parameters.begin(), setup.parameters.end());
    // nbdkit writes its pid file once it accepts connections.
    if (StartUntilReady(command, log, [&] { return HasContent(pidFile); }, &m_server))
        return true;
    *why = "nbdkit did not start: " + ReadText(log);
    return false;
}

bool CNbdDevice::Mount(const Setup& setup, std::string* why)
{
    const std::string log = m_folder + "/nbdfuse.log";
    std::filesystem::create_directories(m_mount);
    std::vector<std::string> command = {"nbdfuse"};
    if (setup.readOnly)
        command.push_back("--readonly");
    if (setup.oneRequestAtATime)
        command.push_back("-s");
    command.insert(command.end(), {m_mount, "--unix", m_folder + "/nbd.sock"});
    const std::string file = FilePath();
    // Ready means that the exported file shows a size above zero, so an empty export would time
    // out.
    if (StartUntilReady(command, log, [&] { return HasContent(file); }, &m_fuse))
        return true;
    *why = "nbdfuse did not show the export as " + file + ": " + ReadText(log);
    return false;
}

void CNbdDevice::Unmount()
{
    if (m_fuse <= 0)
        return;
    // A read still under way (a slow or hanging sector) keeps the mount busy for a while.
    const bool unmounted = WaitUntil([&] {
        // The end of the child is tested first, so no further unmount is tried once it is gone. A
        // busy mount is tried again every 20 ms.
        return HasEnded(m_fuse) || RunCommand("fusermount3 -u " + Quote(m_mount)) == 0;
    }, 10s);
    // An nbdfuse that ended with its server (StopServer) leaves its mount behind.
    if (!unmounted || HasEnded(m_fuse))
        RunCommand("fusermount3 -u -z " + Quote(m_mount) + " >/dev/null 2>&1");
    // nbdfuse ends by itself once its mount is gone; signals are used only when it has not done so
    // within ten seconds.
    if (!WaitUntil([&] { return HasEnded(m_fuse); }, 10s))
        Stop(m_fuse);
    m_fuse = -1;
}

namespace {

// A TCP port of localhost that nothing listens on now.
int FreeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // The zeroed port makes bind choose a free one, which getsockname then reads back. The result
    // is 0 when any step fails.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

std::optional<std::string> CNbdServer::Unavailable()
{
    if (!OnPath("nbdkit"))
        return std::string("nbdkit is missing (Debian package nbdkit)");
    return std::nullopt;
}

std::unique_ptr<CNbdServer> CNbdServer::Start(const std::string& folder, const Setup& setup, std::string* why)
{
    std::unique_ptr<CNbdServer> server(new CNbdServer(folder, setup));
    // The first start is a restart with no server to stop, so both take the same path.
    if (!server->Restart(why))
        return nullptr;
    return server;
}

CNbdServer::~CNbdServer()
{
    Stop();
}

std::string CNbdServer::Uri() const
{
    if (m_setup.tcp)
        return "nbd://127.0.0.1:" + std::to_string(m_port) + "/";
    return "nbd+unix:///?socket=" + m_folder + "/nbd.sock";
}

void CNbdServer::Stop()
{
    // At once, as a cable pulled out: nbdkit would wait for its clients on SIGTERM.
    if (m_server > 0 && !HasEnded(m_server)) {
        ::kill(m_server, SIGKILL);
        ::waitpid(m_server, nullptr, 0);
    }
    m_server = -1;
}

bool CNbdServer::Restart(std::string* why)
{
    Stop();
    const std::string pidFile = m_folder + "/nbdkit.pid";
    const std::string log = m_folder + "/nbdkit.log";
    std::filesystem::remove(pidFile);
    // A killed nbdkit cannot remove its socket file, and the next one could not bind to a path
    // that still exists.
    std::filesystem::remove(m_folder + "/nbd.sock");
    std::vector<std::string> command = {"nbdkit", "--foreground", "--exit-with-parent", "--pidfile", pidFile};
    if (m_setup.tcp) {
        // The port is chosen once and kept, so clients find the restarted server at the same
        // address.
        if (m_port == 0)
            m_port = FreeLocalPort();
        command.insert(command.end(), {"--ipaddr", "127.0.0.1", "--port", std::to_string(m_port)});
    } else {
        command.insert(command.end(), {"--unix", m_folder + "/nbd.sock"});
    }
    if (m_setup.readOnly)
        command.push_back("--readonly");
    for (const std::string& filter : m_setup.filters)
        command.push_back("--filter=" + filter);
    command.push_back(m_setup.plugin);
    command.insert(command.end(), m_setup.parameters.begin(), m_setup.parameters.end());
    if (StartUntilReady(command, log, [&] { return HasContent(pidFile); }, &m_server))
        return true;
    // `why` is optional here, unlike in the helpers of CNbdDevice. The log may also hold lines of
    // earlier starts, since Spawn appends to it.
    if (why)
        *why = "nbdkit did not start: " + ReadText(log);
    return false;
}

}  // namespace Fixtures
