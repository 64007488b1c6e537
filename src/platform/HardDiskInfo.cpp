// How a hard disk is attached (CDriveSnapshot::HardDiskInfo).
#include "platform/DriveMap.h"

#include "platform/DriveMapDetail.h"

#include <cstdio>

using namespace DriveMapDetail;

namespace {

// An "hd" name settles it without looking at sysfs; any other disk counts as ATA when its resolved
// device path has a component beginning with "ata".
bool IsAtaDisk(const std::string& name)
{
    if (StartsWith(name, "hd"))
        return true;
    const std::optional<std::string> device = ResolvedPath::Of("/sys/block/" + name + "/device");
    return device && device->find("/ata") != std::string::npos;
}

}  // namespace

// The disk's address is parsed from the last component of its resolved sysfs device path, and the
// identifier from text attributes beside it. A name that doesn't parse gives nothing rather than a
// partly filled result.
std::optional<CHardDiskInfo> CDriveSnapshot::HardDiskInfo(int physicalIndex) const
{
    if (physicalIndex < kFirstHardDiskPosition)
        return std::nullopt;
    const CDisk* disk = DiskAt(physicalIndex);
    if (!disk || disk->kind != DiskKind::HostDisk || StartsWith(disk->kernelName, "loop"))
        return std::nullopt;
    const std::string deviceDir = "/sys/block/" + disk->kernelName + "/device";
    // An attribute that can't be read becomes an empty string, which join skips without leaving a
    // stray space: "", "Disk", "1.0" gives "Disk 1.0".
    const auto attribute = [&deviceDir](const char* name) {
        return Sysfs::Trim(Sysfs::ReadText(deviceDir + "/" + name, 256).value_or(std::string()));
    };
    const auto join = [](std::initializer_list<std::string> parts) {
        std::string text;
        for (const std::string& part : parts) {
            if (part.empty())
                continue;
            if (!text.empty())
                text += ' ';
            text += part;
        }
        return text;
    };
    const std::optional<std::string> resolvedLeaf = ResolvedPath::LeafOf(deviceDir);
    if (!resolvedLeaf)
        return std::nullopt;
    const std::string& leaf = *resolvedLeaf;

    CHardDiskInfo info;
    // The controller comes from the device path and the namespace from the kernel name: "nvme0"
    // with "nvme0n1" gives controller 0, unit 1. nameController is parsed only to reach the
    // namespace.
    if (StartsWith(disk->kernelName, "nvme")) {
        unsigned controller = 0;
        unsigned nameController = 0;
        unsigned ns = 0;
        if (std::sscanf(leaf.c_str(), "nvme%u", &controller) != 1 ||
            std::sscanf(disk->kernelName.c_str(), "nvme%un%u", &nameController, &ns) != 2)
            return std::nullopt;
        info.controller = static_cast<std::uint8_t>(controller);
        info.unit = static_cast<std::uint8_t>(ns);
        info.identifier = join({attribute("model"), attribute("firmware_rev")});
        return info;
    }
    unsigned host = 0;
    unsigned channel = 0;
    unsigned target = 0;
    unsigned lun = 0;
    char tail = 0;
    // Exactly four conversions are wanted: "2:0:1:0" gives controller 2, unit 1, while trailing
    // text fills tail, makes the count five and is refused.
    if (std::sscanf(leaf.c_str(), "%u:%u:%u:%u%c", &host, &channel, &target, &lun, &tail) != 4)
        return std::nullopt;
    info.ide = IsAtaDisk(disk->kernelName);
    info.controller = static_cast<std::uint8_t>(host);
    info.unit = static_cast<std::uint8_t>(target);
    info.identifier = join({attribute("vendor"), attribute("model"), attribute("rev")});
    return info;
}
