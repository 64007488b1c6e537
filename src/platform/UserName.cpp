/*
 * Reads the effective user's name and the host name, each with a substitute result when the system
 * call gives none.
 */
#include "platform/UserName.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace UserName {

std::string LoginName()
{
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to state, hence the default size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name
        && *found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

std::string ComputerName()
{
    constexpr std::size_t kMaxLength = 15;
    // The last byte stays zero, so a cut name still ends.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return std::string(name).substr(0, kMaxLength);
}

}  // namespace UserName
