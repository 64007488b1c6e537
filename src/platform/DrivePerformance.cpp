// The I/O counters of a drive (CDriveSnapshot::PhysicalPerformance, LogicalPerformance).
#include "platform/DriveMap.h"

#include "platform/DriveMapDetail.h"

#include <cerrno>

using namespace DriveMapDetail;

namespace {

CQueryResult<CDiskPerformance> PerformanceOf(const std::string& kernelName)
{
    // A drive without a kernel name has no sysfs folder to read counters from.
    if (kernelName.empty())
        return CQueryError{0, 0, "no I/O counters"};
    const std::string path = Sysfs::ClassBlockDir(kernelName) + "/stat";
    const auto text = Sysfs::ReadText(path, 1024);
    // The braces evaluate left to right, so errno is taken before copying the path could change
    // it. Keep other calls out from between the read and this line.
    if (!text)
        return CQueryError{errno, 0, path};
    const auto stat = Sysfs::ParseBlockStat(*text);
    if (!stat)
        return CQueryError{EINVAL, 0, path + ": unreadable counters"};
    const auto clamp32 = [](std::uint64_t value) {
        // Saturates instead of wrapping: a count of 4294967296 is reported as 4294967295, where a
        // bare cast would give 0.
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
    };
    CDiskPerformance performance;
    // The kernel counts these sectors in 512-byte units whatever the disk's own sector size, so
    // two make a KiB; 5 sectors give 2.
    performance.readKiB = stat->readSectors / 2;
    performance.writtenKiB = stat->writeSectors / 2;
    performance.readTimeMs = stat->readTicksMs;
    performance.writeTimeMs = stat->writeTicksMs;
    performance.readCount = clamp32(stat->readIos);
    performance.writeCount = clamp32(stat->writeIos);
    performance.queueDepth = clamp32(stat->inFlight);
    return performance;
}

}  // namespace

CQueryResult<CDiskPerformance> CDriveSnapshot::PhysicalPerformance(int physicalIndex) const
{
    const CDisk* disk = DiskAt(physicalIndex);
    if (!disk)
        return NoDrive();
    return PerformanceOf(disk->kernelName);
}

CQueryResult<CDiskPerformance> CDriveSnapshot::LogicalPerformance(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    if (!volume)
        return NoDrive();
    // Image partitions are refused by kind; for the other kinds PerformanceOf refuses an empty
    // kernel name.
    if (volume->kind == VolumeKind::ImagePartition)
        return CQueryError{0, 0, "no I/O counters"};
    return PerformanceOf(volume->kernelName);
}
