/*
 * Builds a CMachineScan from the text files under root/sys/block and root/proc. One pass over the
 * block folder sorts the names into floppies, CD drives, virtual volumes and hard disks and drops
 * the rest. The lists are then put in order, and the hard disks get their partitions and mount
 * state last, in that order. A missing attribute falls back to a default instead of failing the
 * scan. The finished scan can be searched by kernel name with Lists.
 */
#include "platform/DriveScan.h"

#include "platform/DriveOrder.h"
#include "platform/ResolvedPath.h"
#include "platform/Sysfs.h"

#include <algorithm>
#include <cstdio>

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool IsVirtualVolumeName(const std::string& name)
{
    return StartsWith(name, "md") || StartsWith(name, "dm-") || StartsWith(name, "ram") ||
           StartsWith(name, "zram");
}

class CScanner
{
public:
    explicit CScanner(const std::string& root) : m_blockDir(root + "/sys/block"), m_procDir(root + "/proc") {}

    CMachineScan Scan()
    {
        CMachineScan scan;
        std::vector<DriveOrder::CDiskName> disks;
        std::vector<std::string> virtuals;
        for (const std::string& name : Sysfs::ListDirectory(m_blockDir)) {
            if (name == "fd0" || name == "fd1")
                scan.floppies.push_back(name);
            else if (StartsWith(name, "sr"))
                scan.cdDrives.push_back(CScannedVolume{name, Removable(name)});
            else if (IsVirtualVolumeName(name)) {
                // Virtual devices exist as nodes before they are set up, with size 0; a size that
                // cannot be read counts as 0 too.
                if (Sysfs::ReadNumber(Dir(name) + "/size").value_or(0) > 0)
                    virtuals.push_back(name);
            } else if (IsHardDisk(name))
                disks.push_back(DriveOrder::CDiskName{name, IsAta(name)});
        }
        std::sort(scan.floppies.begin(), scan.floppies.end());
        std::sort(scan.cdDrives.begin(), scan.cdDrives.end(),
                  [](const CScannedVolume& a, const CScannedVolume& b) { return Sysfs::NaturalLess(a.kernelName, b.kernelName); });
        DriveOrder::SortVirtualVolumes(virtuals);
        for (const std::string& name : virtuals)
            scan.virtualVolumes.push_back(CScannedVolume{name, Removable(name)});
        DriveOrder::SortHardDisks(disks);

        // Read once here and passed to IsMounted for each disk, so the disks are compared with the
        // same list.
        const std::vector<Sysfs::CMountEntry> mounts = Mounts();
        for (const DriveOrder::CDiskName& name : disks) {
            CScannedDisk disk;
            disk.kernelName = name.kernelName;
            disk.ata = name.ata;
            disk.removable = Removable(name.kernelName);
            disk.partitions = PartitionsOf(name.kernelName);
            // A disk with partitions is not looked up in the mounts, even if its whole device is
            // mounted.
            disk.wholeDiskFileSystem = disk.partitions.empty() && IsMounted(name.kernelName, mounts);
            scan.hardDisks.push_back(std::move(disk));
        }
        return scan;
    }

private:
    std::string Dir(const std::string& name) const { return m_blockDir + "/" + name; }

    bool Removable(const std::string& name) const
    {
        return Sysfs::ReadNumber(Dir(name) + "/removable").value_or(0) == 1;
    }

    bool IsAta(const std::string& name) const
    {
        if (StartsWith(name, "hd"))
            return true;
        // The device link of a libata disk resolves through a folder such as /ata1/, though its
        // name is a plain sdX. A link that does not resolve counts as not ATA.
        const std::optional<std::string> device = ResolvedPath::Of(Dir(name) + "/device");
        return device && device->find("/ata") != std::string::npos;
    }

    bool IsHardDisk(const std::string& name) const
    {
        if (DriveOrder::HardDiskGroup(name) < 0)
            return false;
        // Names such as mmcblk0boot0 and mmcblk0rpmb share the prefix of real MMC disks, so the
        // group test alone lets them through.
        if (StartsWith(name, "mmcblk") &&
            (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos))
            return false;
        // Without the attribute the disk counts as visible.
        if (Sysfs::ReadNumber(Dir(name) + "/hidden").value_or(0) != 0)
            return false;
        // The kernel shows backing_file only while a file is attached to the loop device.
        if (StartsWith(name, "loop"))
            return Sysfs::Exists(Dir(name) + "/loop/backing_file");
        return true;
    }

    std::vector<CScannedPartition> PartitionsOf(const std::string& disk) const
    {
        const std::string dir = Dir(disk);
        const std::uint64_t blockSize = Sysfs::ReadNumber(dir + "/queue/logical_block_size").value_or(512);
        // The size attribute is in 512-byte units, so the container's size is converted to match:
        // 512-byte sectors give max(2, 1) = 2, 4096-byte sectors give max(2, 8) = 8.
        const std::uint64_t containerSectors = std::max<std::uint64_t>(2, blockSize / 512);
        std::vector<CScannedPartition> partitions;
        for (const std::string& name : Sysfs::ListDirectory(dir)) {
            // Only partition folders hold this file; others beside them, such as queue, are
            // skipped here.
            const auto number = Sysfs::ReadNumber(dir + "/" + name + "/partition");
            if (!number)
                continue;
            const std::uint64_t size = Sysfs::ReadNumber(dir + "/" + name + "/size").value_or(0);
            // Extended containers sit in the four primary slots, and logical partitions start at
            // 5. A sda2 of 2 units is dropped while a sda5 of 2 units stays. An unreadable size
            // counts as 0, so it drops numbers 1 to 4 as well.
            if (*number <= 4 && size <= containerSectors)
                continue;
            partitions.push_back(CScannedPartition{name, static_cast<int>(*number)});
        }
        // Comparing numbers puts sda10 after sda9, which comparing the names as text would not.
        std::sort(partitions.begin(), partitions.end(),
                  [](const CScannedPartition& a, const CScannedPartition& b) { return a.number < b.number; });
        return partitions;
    }

    std::vector<Sysfs::CMountEntry> Mounts() const
    {
        std::vector<Sysfs::CMountEntry> mounts;
        const std::string text = Sysfs::ReadText(m_procDir + "/self/mountinfo", 1 << 20).value_or(std::string());
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            // The last line may lack its newline; end then becomes the text size and pos steps
            // past it, which ends the loop.
            if (end == std::string::npos)
                end = text.size();
            if (auto entry = Sysfs::ParseMountInfoLine(std::string_view(text).substr(pos, end - pos)))
                mounts.push_back(std::move(*entry));
            pos = end + 1;
        }
        return mounts;
    }

    bool IsMounted(const std::string& name, const std::vector<Sysfs::CMountEntry>& mounts) const
    {
        unsigned major = 0;
        unsigned minor = 0;
        const std::string numbers = Sysfs::ReadText(Dir(name) + "/dev", 64).value_or(std::string());
        // Without this flag an unreadable dev file would leave 0:0 and could match a mount that
        // has those numbers.
        const bool numbered = std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) == 2;
        const std::string node = Sysfs::DevicePath(name);
        return std::any_of(mounts.begin(), mounts.end(), [&](const Sysfs::CMountEntry& entry) {
            // Either test is enough: the numbers match even when the mount names the device by
            // another path, and the node path still works when the numbers could not be read.
            return (numbered && entry.major == major && entry.minor == minor) || entry.source == node;
        });
    }

    std::string m_blockDir;
    std::string m_procDir;
};

}  // namespace

bool CMachineScan::Lists(const std::string& kernelName) const
{
    // Generic, because it compares both CScannedVolume and CScannedPartition; floppies are plain
    // strings and are searched with std::find.
    const auto named = [&kernelName](const auto& item) { return item.kernelName == kernelName; };
    if (std::find(floppies.begin(), floppies.end(), kernelName) != floppies.end() ||
        std::any_of(cdDrives.begin(), cdDrives.end(), named) ||
        std::any_of(virtualVolumes.begin(), virtualVolumes.end(), named))
        return true;
    return std::any_of(hardDisks.begin(), hardDisks.end(), [&](const CScannedDisk& disk) {
        return disk.kernelName == kernelName ||
               std::any_of(disk.partitions.begin(), disk.partitions.end(), named);
    });
}

namespace DriveScan {

CMachineScan ScanMachine(const std::string& root)
{
    return CScanner(root).Scan();
}

}  // namespace DriveScan
