// The cluster counts of a volume (CDriveSnapshot::FreeSpace).
#include "platform/DriveMap.h"

#include "platform/DriveMapDetail.h"
#include "platform/SectorDevice.h"

#include <sys/statvfs.h>

using namespace DriveMapDetail;

namespace {

std::optional<CFreeSpace> FreeSpaceFromStatvfs(const std::string& mountPoint, std::uint32_t bytesPerSector)
{
    struct statvfs info {};
    // A file system that reports no blocks counts as no answer, so the caller goes on to the boot
    // sector.
    if (::statvfs(mountPoint.c_str(), &info) != 0 || info.f_blocks == 0)
        return std::nullopt;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in only when that is 0.
    const std::uint64_t clusterBytes = info.f_frsize ? info.f_frsize : info.f_bsize;
    CFreeSpace space;
    // Clusters of 4096 bytes on 512-byte sectors give 8 sectors per cluster. Clusters of 2048
    // bytes on 4096-byte sectors do not divide, and give one sector of 2048 bytes.
    if (bytesPerSector > 0 && clusterBytes >= bytesPerSector && clusterBytes % bytesPerSector == 0) {
        space.bytesPerSector = bytesPerSector;
        space.sectorsPerCluster = static_cast<std::uint32_t>(clusterBytes / bytesPerSector);
    } else {
        space.bytesPerSector = static_cast<std::uint32_t>(clusterBytes);
        space.sectorsPerCluster = 1;
    }
    space.totalClusters = Clamp32(info.f_blocks, 0xFFFFFFFFu);
    // The limit is one lower than for the total, since 0xFFFFFFFF means unknown.
    space.freeClusters = Clamp32(info.f_bavail, 0xFFFFFFFEu);
    return space;
}

}  // namespace

CQueryResult<CFreeSpace> CDriveSnapshot::FreeSpace(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    if (!volume)
        return NoDrive();
    const bool hostVolume = volume->kind != VolumeKind::ImagePartition && volume->kind != VolumeKind::ImageVolume;
    // A failure here is not final: statvfs then works with 512-byte sectors, and the boot sector
    // is still tried.
    const auto query = CSectorDevice::Open(volume->source, DeviceAccess::Query);
    if (hostVolume) {
        if (const auto mount = MountOf(volume->kernelName))
            if (auto space = FreeSpaceFromStatvfs(mount->mountPoint, query ? (*query)->LogicalBlockSize() : 512))
                return *space;
    }
    const auto counts = BootSectorCountsOf(volume->source);
    if (counts)
        return counts;
    if (!query)
        return CQueryError{query.Error().errorNumber, 0, volume->source.path + ": size"};
    const CSectorDevice& device = **query;
    // Less than one sector would give a total of 0 clusters, so the boot sector's error is
    // returned instead.
    if (device.SizeBytes() < device.LogicalBlockSize())
        return counts.Error();
    CFreeSpace space;
    space.bytesPerSector = device.LogicalBlockSize();
    space.sectorsPerCluster = 1;
    space.totalClusters = Clamp32(device.SizeBytes() / device.LogicalBlockSize(), 0xFFFFFFFFu);
    space.freeClusters = kFreeClustersUnknown;
    return space;
}
