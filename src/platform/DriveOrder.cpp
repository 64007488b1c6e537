/*
 * Orders kernel names for the drive map by turning a name's prefix into a group number and sorting
 * by group, then by Sysfs::NaturalLess. A group number is the prefix's index in its table, so
 * moving a table row changes the map. Both sorts are stable, so equal names keep the caller's
 * order.
 */
#include "platform/DriveOrder.h"

#include "platform/Sysfs.h"

#include <algorithm>
#include <array>

namespace DriveOrder {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

int VirtualGroup(std::string_view name)
{
    static constexpr std::array<std::string_view, 4> kGroups{"md", "dm-", "ram", "zram"};
    for (std::size_t n = 0; n < kGroups.size(); ++n)
        if (StartsWith(name, kGroups[n]))
            return static_cast<int>(n);
    // An unknown name gets 4, one past the last index, and sorts behind zram.
    return static_cast<int>(kGroups.size());
}

}  // namespace

int HardDiskGroup(std::string_view kernelName)
{
    static constexpr std::array<std::string_view, 6> kGroups{"sd", "nvme", "vd", "mmcblk", "xvd", "loop"};
    // IDE disks share group 0 with sd, so they are answered ahead of the table.
    if (StartsWith(kernelName, "hd"))
        return 0;
    for (std::size_t n = 0; n < kGroups.size(); ++n)
        if (StartsWith(kernelName, kGroups[n]))
            return static_cast<int>(n);
    return -1;
}

void SortHardDisks(std::vector<CDiskName>& disks)
{
    // Rank -1 puts an ATA disk ahead of group 0: an ATA sdb comes before a USB sda.
    const auto rank = [](const CDiskName& disk) { return disk.ata ? -1 : HardDiskGroup(disk.kernelName); };
    std::stable_sort(disks.begin(), disks.end(), [&rank](const CDiskName& a, const CDiskName& b) {
        const int rankA = rank(a);
        const int rankB = rank(b);
        return rankA != rankB ? rankA < rankB : Sysfs::NaturalLess(a.kernelName, b.kernelName);
    });
}

void SortVirtualVolumes(std::vector<std::string>& names)
{
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int groupA = VirtualGroup(a);
        const int groupB = VirtualGroup(b);
        return groupA != groupB ? groupA < groupB : Sysfs::NaturalLess(a, b);
    });
}

}  // namespace DriveOrder
