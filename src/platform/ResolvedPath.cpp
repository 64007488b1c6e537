#include "platform/ResolvedPath.h"

#include <cstdlib>
#include <memory>

namespace ResolvedPath {

std::optional<std::string> Of(const std::string& path)
{
    // realpath allocates a buffer of the size the path needs when given none.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::string> LeafOf(const std::string& path)
{
    std::optional<std::string> resolved = Of(path);
    if (!resolved)
        return std::nullopt;
    return resolved->substr(resolved->rfind('/') + 1);
}

}  // namespace ResolvedPath
