// NTFS file records ("ntfs-file") and index records ("ntfs-indx") as structure fields: the
// multi-sector header, and the attributes or index entries that the record parser
// (NtfsRecord.h) finds, with their file names and times. Fields index the record's bytes as
// they lie on the drive (before the update-sequence fix-up). StructureExplain.h puts them in the
// one table with the disk layer's modules.
#pragma once

#include "disk/structure/Structure.h"

namespace Structure {

extern const CModule kNtfsFileModule;
extern const CModule kNtfsIndexModule;

} // namespace Structure
