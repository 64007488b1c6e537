// Whether a standard stream is a terminal (progress is shown only there).
#pragma once

namespace Terminal {

// 1 standard output, 2 standard error.
bool IsTerminal(int fd);

}  // namespace Terminal
