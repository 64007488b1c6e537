// Where the running program is installed, for the files that travel with it.
#pragma once

#include <optional>
#include <string>

namespace ProgramPath {

// The folder of the running program's executable, symbolic links resolved (/proc/self/exe),
// or nothing when the kernel does not tell it.
std::optional<std::string> Folder();

}  // namespace ProgramPath
