// NTFS boot sector ("ntfs-boot"), the primary or its backup in the volume's last sector, with
// links to $MFT, $MFTMirr and the backup; its check against the backup.
#pragma once

#include "disk/structure/Structure.h"

namespace Structure {

extern const CModule kNtfsBootModule;

} // namespace Structure
