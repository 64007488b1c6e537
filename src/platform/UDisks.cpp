#include "platform/UDisks.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <vector>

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
