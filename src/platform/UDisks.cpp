#include "platform/UDisks.h"

#include <atomic>
#include <optional>
#include <string>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";

// Owners of the sd-bus objects of one request.
struct Bus
{
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct Message
{
    sd_bus_message* message = nullptr;
    ~Message() { sd_bus_message_unref(message); }
};
struct Error
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&error); }
};

std::atomic<bool> g_askOnTerminal = false;

// How long a text agent may take to register before the request goes ahead without it.
constexpr int kAgentStartMs = 10000;

// pkttyagent for the length of one request: it registers for this process, asks on its
// terminal, and closes the descriptor it is given once registered. A missing pkttyagent just
// leaves the request without it.
class CTerminalAgent
{
public:
    CTerminalAgent()
    {
        int notify[2];
        if (::pipe2(notify, O_CLOEXEC) != 0)
            return;
        constexpr int kNotifyFd = 3;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 onto the same number clears close-on-exec too.
        posix_spawn_file_actions_adddup2(&actions, notify[1], kNotifyFd);
        char program[] = "pkttyagent";
        char notifyOption[] = "--notify-fd";
        char notifyValue[] = "3";
        // For this process only, so that a desktop's agent keeps the session's other requests;
        // no session of logind is needed (ssh, a console without it).
        char processOption[] = "--process";
        std::string process = std::to_string(::getpid());
        char* arguments[] = {program, notifyOption, notifyValue, processOption, process.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawnp(&pid, program, &actions, nullptr, arguments, environ) == 0)
            m_pid = pid;
        posix_spawn_file_actions_destroy(&actions);
        ::close(notify[1]);
        if (m_pid > 0) {
            pollfd wait {notify[0], POLLIN, 0};
            while (::poll(&wait, 1, kAgentStartMs) < 0 && errno == EINTR) {
            }
        }
        ::close(notify[0]);
    }
    ~CTerminalAgent()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    CTerminalAgent(const CTerminalAgent&) = delete;
    CTerminalAgent& operator=(const CTerminalAgent&) = delete;

private:
    pid_t m_pid = -1;
};

bool WantsTerminalAgent()
{
    return g_askOnTerminal && ::geteuid() != 0 && ::isatty(STDIN_FILENO) == 1;
}

const char* ModeOf(int flags)
{
    switch (flags & O_ACCMODE) {
    case O_WRONLY: return "w";
    case O_RDWR: return "rw";
    default: return "r";
    }
}

// Why udisks2 could not be asked at all.
int UnreachableOf(const sd_bus_error& error)
{
    if (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
        return UDisks::kNoService;
    if (sd_bus_error_has_names(&error, SD_BUS_ERROR_UNKNOWN_METHOD, SD_BUS_ERROR_UNKNOWN_OBJECT,
                               SD_BUS_ERROR_UNKNOWN_INTERFACE))
        return UDisks::kUnknownDevice;
    // The bus itself failed the call (it went away, or refused the connection).
    return UDisks::kNoSystemBus;
}

// The error that a refusal of udisks2 stands for.
int ErrnoOf(const sd_bus_error& error)
{
    if (sd_bus_error_has_name(&error, "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"))
        return ECANCELED;
    if (sd_bus_error_has_names(&error, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                               SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED))
        return UDisks::kNoAgent;
    if (sd_bus_error_has_names(&error, "org.freedesktop.UDisks2.Error.NotAuthorized", SD_BUS_ERROR_ACCESS_DENIED,
                               SD_BUS_ERROR_AUTH_FAILED))
        return UDisks::kNotAuthorised;
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY))
        return ETIMEDOUT;
    if (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                               SD_BUS_ERROR_UNKNOWN_METHOD, SD_BUS_ERROR_UNKNOWN_OBJECT,
                               SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_DISCONNECTED))
        return UnreachableOf(error);
    // udisks2 reports a failing open(2) as org.freedesktop.UDisks2.Error.Failed with the
    // system's text: the errno is only known by that text.
    const int code = sd_bus_error_get_errno(&error);
    return code > 0 && code != EIO ? code : EIO;
}

// The udisks2 object of the block device `path`.
bool ResolveDevice(sd_bus* bus, const std::string& path, std::string& object, int* error, std::string* detail)
{
    Error failure;
    Message reply;
    const int called = sd_bus_call_method(bus, kService, kManagerPath, kManagerInterface, "ResolveDevice",
                                          &failure.error, &reply.message, "a{sv}a{sv}", 1, "path", "s", path.c_str(),
                                          0);
    if (called < 0) {
        if (detail && failure.error.message)
            *detail = failure.error.message;
        *error = sd_bus_error_is_set(&failure.error) ? UnreachableOf(failure.error) : UDisks::kNoSystemBus;
        return false;
    }
    const char* found = nullptr;
    // No object: udisks2 runs but does not know the device.
    if (sd_bus_message_enter_container(reply.message, 'a', "o") < 0
        || sd_bus_message_read_basic(reply.message, 'o', &found) <= 0 || !found) {
        *error = UDisks::kUnknownDevice;
        return false;
    }
    object = found;
    return true;
}

}  // namespace

namespace UDisks {

CFileDescriptor OpenDevice(const std::string& path, int flags, int* error, std::string* detail)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    *error = kNoSystemBus;

    Bus bus;
    if (sd_bus_open_system(&bus.bus) < 0)
        return {};
    // polkit may then ask the user for a password instead of refusing outright.
    sd_bus_set_allow_interactive_authorization(bus.bus, 1);

    std::string object;
    if (!ResolveDevice(bus.bus, path, object, error, detail))
        return {};

    std::optional<CTerminalAgent> agent;
    if (WantsTerminalAgent())
        agent.emplace();

    Message call;
    if (sd_bus_message_new_method_call(bus.bus, &call.message, kService, object.c_str(), kBlockInterface,
                                       "OpenDevice") < 0
        || sd_bus_message_append(call.message, "sa{sv}", ModeOf(flags), 1, "flags", "i",
                                 flags & (O_DIRECT | O_DSYNC | O_SYNC))
               < 0)
        return {};
    Error failure;
    Message reply;
    if (sd_bus_call(bus.bus, call.message, kTimeoutMicroseconds, &failure.error, &reply.message) < 0) {
        if (detail && failure.error.message)
            *detail = failure.error.message;
        *error = ErrnoOf(failure.error);
        return {};
    }
    int passed = -1;
    if (sd_bus_message_read_basic(reply.message, 'h', &passed) <= 0 || passed < 0) {
        *error = EIO;
        return {};
    }
    // The reply owns the descriptor it carries: keep a copy of our own.
    CFileDescriptor descriptor(::fcntl(passed, F_DUPFD_CLOEXEC, 3));
    if (!descriptor) {
        *error = errno;
        return {};
    }
    if (flags & O_NONBLOCK) {
        const int status = ::fcntl(descriptor.Get(), F_GETFL);
        if (status >= 0)
            ::fcntl(descriptor.Get(), F_SETFL, status | O_NONBLOCK);
    }
    *error = 0;
    return descriptor;
}

void AskOnTerminal()
{
    g_askOnTerminal = true;
}

std::string AccessGroup(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return {};
    std::vector<char> buffer(4096);
    group entry {};
    group* found = nullptr;
    if (info.st_gid == 0 || ::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "disk";
    return found->gr_name;
}

}  // namespace UDisks
