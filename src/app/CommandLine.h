// The command line: `sectorix [--report] [FILE|DEVICE ...]`, `--help`, `--version`.
// Handled before any window exists, so that the text report needs no display.
#pragma once

#include <optional>

class CCommandLine
{
public:
    // Attaches the images and devices named on the command line (a path that cannot be
    // opened is reported on stderr with the reason; the others are still attached).
    // Prints the help, the version or the status report (on stdout, "\n" line ends) when
    // asked and returns the exit code, 0; an unknown option prints the usage on stderr and
    // returns 2. "--" ends the options. Returns nothing when the program is to start its
    // window. Makes no QApplication: the report needs no display.
    static std::optional<int> Handle(int argc, char* argv[]);
};
