// Canonical paths: symbolic links, "." and ".." resolved, as realpath(3) gives them.
#pragma once

#include <optional>
#include <string>

namespace ResolvedPath {

// The absolute path `path` stands for, or nothing (errno set) when some part of it does not
// exist or cannot be searched.
std::optional<std::string> Of(const std::string& path);

// The last component of the resolved path ("/sys/devices/.../block/sda" gives "sda"), or
// nothing when the path cannot be resolved.
std::optional<std::string> LeafOf(const std::string& path);

}  // namespace ResolvedPath
