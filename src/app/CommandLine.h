// The command line: `sectorix [FILE|DEVICE ...]` for the window, `--help`, `--version`, and
// the commands that print an output without a window (`--report` ...). Handled before any
// window exists, so that the commands need no display.
#pragma once

#include <optional>
#include <string>
#include <vector>

// One command of the command line. Its option may stand anywhere before "--"; every other
// argument is handed to `run`, which parses them itself and returns the exit code (0 done,
// 1 done with nothing found, 2 usage or other error).
struct CCommandLineCommand
{
    const char* option;
    // The command's lines of the help text, "\n" ended: its synopsis (after "sectorix ")
    // and its option's description, in English and in French.
    const char* synopsisEnglish;
    const char* synopsisFrench;
    const char* descriptionEnglish;
    const char* descriptionFrench;
    int (*run)(const std::vector<std::string>& arguments);
    // The command lays out pages with fonts: it runs with a widget application on the
    // offscreen platform (no display needed) instead of a core application.
    bool needsFonts = false;
};

class CCommandLine
{
public:
    // Prints the help or the version when asked, or runs the command named, and returns the
    // exit code; an unknown option prints the usage on stderr and returns 2. Otherwise
    // attaches the images and devices named (a path that cannot be opened is reported on
    // stderr with the reason; the others are still attached) and returns nothing: the
    // program is to start its window. "--" ends the options. Makes no QApplication for the
    // window: a command that draws gets one of its own on the offscreen platform.
    static std::optional<int> Handle(int argc, char* argv[]);

    // `--read-only` was given for the window.
    static bool ReadOnly();
    // The paths named for the window that Handle left to it: all of them when one is an NBD
    // URI or a disk image, which a server answers for; the window attaches them off its
    // thread. Empty after the first call.
    static std::vector<std::string> TakeWindowPaths();
};
