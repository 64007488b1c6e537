// ext2/3/4 superblock ("ext-superblock", the primary at byte 1024 of the volume or a backup at
// the start of a group) with its link to the group descriptors, and the group descriptors
// ("ext-group-descriptors", those in the sector shown) with links to each group's bitmaps and
// inode table. The check: the primary superblock against its first backup.
#pragma once

#include "disk/structure/Structure.h"

namespace Structure {

extern const CModule kExtSuperblockModule;
extern const CModule kExtGroupDescriptorsModule;

} // namespace Structure
