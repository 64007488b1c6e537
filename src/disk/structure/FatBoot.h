// FAT12/16/32 boot sector ("fat-boot", the primary or the FAT32 backup) with links to each
// FAT, the root folder, the FSInfo and the backup boot sector, and the FAT32 FSInfo sector
// ("fat32-fsinfo"). Their check: the FAT32 boot sector against its backup, every FAT copy
// against the first.
#pragma once

#include "disk/structure/Structure.h"

namespace Structure {

extern const CModule kFatBootModule;
extern const CModule kFatFsInfoModule;

} // namespace Structure
