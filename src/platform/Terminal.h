// Whether a standard stream is a terminal (progress is shown only there).
#pragma once

namespace Terminal {

// 0 standard input, 1 standard output, 2 standard error.
bool IsTerminal(int fd);

}  // namespace Terminal
