// `sectorix --owner DRIVE SECTOR` and `sectorix --where DRIVE PATH`: the file-system owners of
// a sector and the sectors of a file, from one walk of the drive's file systems.
#pragma once

#include <string>
#include <vector>

class COwnerIndex;
struct COwner;

namespace OwnerCommand {

// One line per owner: "PATH ATTRIBUTE OFFSET", "metadata NAME", "metadata $MFT record N [PATH]"
// or "unallocated". Exit status 0, 1 when no file system claims the sector (or the drive holds
// none), 2 on an error.
int Owner(const std::vector<std::string>& arguments);
// One "FIRST-LAST" line per range of the file's content, in file order. Exit status 0, 1 when
// the path is not found or has no sectors (or the drive holds no file system), 2 on an error.
int Where(const std::vector<std::string>& arguments);

// The line of one owner, as --owner prints it.
std::string OwnerLine(const COwner& owner);

}  // namespace OwnerCommand
