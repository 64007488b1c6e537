// `sectorix --find PATTERN [options] DRIVE`: the search of the find dialog for scripts. One
// hit per line on standard output ("SECTOR OFFSET ENCODING", decimal; ENCODING ascii, utf16
// or record), in the order the find dialog shows them; the count on standard error.
#pragma once

#include <string>
#include <vector>

// The command's arguments (without "--find"). Returns 0 with hits, 1 without, 2 on error.
int FindCommand(const std::vector<std::string>& arguments);
