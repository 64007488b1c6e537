#include "platform/ProgramPath.h"

#include <limits.h>
#include <unistd.h>

namespace ProgramPath {

std::optional<std::string> Folder()
{
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // A full buffer may be a truncated path: no folder rather than a wrong one.
    if (length <= 0 || static_cast<size_t>(length) >= path.size())
        return std::nullopt;
    path.resize(static_cast<size_t>(length));
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace ProgramPath
