// The order of the drive map, as plain functions of kernel names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace DriveOrder {

// Rank of a whole-disk kernel name among the hard-disk groups: hd* (IDE) 0, sd* 0, nvme* 1,
// vd* 2, mmcblk* 3, xvd* 4, loop* 5; -1 for a name that is no hard disk (sr, md, dm, zram ...).
int HardDiskGroup(std::string_view kernelName);

struct CDiskName
{
    std::string kernelName;
    bool ata = false;   // attached through libata or the old IDE driver
};

// ATA disks first, then the groups of HardDiskGroup in order; kernel-name order inside each
// (Sysfs::NaturalLess: sdb before sdaa, loop2 before loop10).
void SortHardDisks(std::vector<CDiskName>& disks);

// md*, then dm-*, then ram*, then zram*; kernel-name order inside each.
void SortVirtualVolumes(std::vector<std::string>& names);

}  // namespace DriveOrder
