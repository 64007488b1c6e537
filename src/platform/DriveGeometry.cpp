// The geometry of a physical drive (CDriveSnapshot::Geometry).
#include "platform/DriveMap.h"

#include "platform/DriveMapDetail.h"
#include "platform/SectorDevice.h"

#include <linux/hdreg.h>

using namespace DriveMapDetail;

namespace {

// The substitute geometry of a drive without CHS: 64 heads, and a cylinder of 1 MiB.
constexpr std::uint32_t kHeadsWithoutChs = 64;
constexpr std::uint64_t kCylinderBytesWithoutChs = 1 << 20;

// Derives the cylinder count from the size, rounding up. With 64 heads, 32 sectors and 512 bytes a
// cylinder is 1 MiB, so a drive of 10 MiB and one sector has 11 cylinders.
CQueryResult<CDiskGeometry> GeometryOfSize(std::uint64_t sizeBytes, std::uint32_t heads, std::uint32_t sectorsPerTrack,
                                           std::uint32_t bytesPerSector, const std::string& path)
{
    // Any zero factor would make the division below one by zero.
    if (sizeBytes == 0 || heads == 0 || sectorsPerTrack == 0 || bytesPerSector == 0)
        return CQueryError{0, 0, path + ": no size"};
    const std::uint64_t cylinderBytes = static_cast<std::uint64_t>(heads) * sectorsPerTrack * bytesPerSector;
    CDiskGeometry geometry;
    geometry.cylinders = (sizeBytes + cylinderBytes - 1) / cylinderBytes;
    geometry.tracksPerCylinder = heads;
    geometry.sectorsPerTrack = sectorsPerTrack;
    geometry.bytesPerSector = bytesPerSector;
    geometry.sizeBytes = sizeBytes;
    return geometry;
}

// The sectors per track of the substitute geometry: a cylinder of 1 MiB.
std::uint32_t SubstituteSectorsPerTrack(std::uint32_t bytesPerSector)
{
    // Sectors of 512 bytes give 32 per track and sectors of 4096 give 4. Above 16384 bytes the
    // quotient is 0 and is raised to 1, which makes the cylinder larger than 1 MiB.
    const std::uint64_t sectors = kCylinderBytesWithoutChs / kHeadsWithoutChs / std::max<std::uint32_t>(bytesPerSector, 1);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(sectors, 1));
}

CQueryResult<CDiskGeometry> SubstituteGeometry(const CSectorDevice& device)
{
    return GeometryOfSize(device.SizeBytes(), kHeadsWithoutChs, SubstituteSectorsPerTrack(device.LogicalBlockSize()),
                          device.LogicalBlockSize(), device.Source().path);
}

// Geometry of a block device node: HDIO_GETGEO heads and sectors where the driver has them.
CQueryResult<CDiskGeometry> DeviceGeometry(const std::string& path, bool floppy)
{
    const auto device = CSectorDevice::Open(CDriveSource{path, 0, 0}, DeviceAccess::Query);
    if (!device)
        return CQueryError{device.Error().errorNumber, 0, path + ": size"};
    if (const CFileDescriptor fd = OpenForQuery(path)) {
        hd_geometry chs {};
        // Only heads and sectors are taken from the driver. Its cylinder field is 16 bits wide and
        // too small for large drives, so the count is worked out from the size. Zero heads or
        // sectors count as no answer.
        if (::ioctl(fd.Get(), HDIO_GETGEO, &chs) == 0 && chs.heads > 0 && chs.sectors > 0)
            return GeometryOfSize((*device)->SizeBytes(), chs.heads, chs.sectors, (*device)->LogicalBlockSize(), path);
    }
    // A floppy drive ends with an error here, not with the substitute 64 heads.
    if (floppy)
        return CQueryError{ENOMEDIUM, 0, path + ": no floppy geometry"};  // no medium, or an unknown format
    return SubstituteGeometry(**device);
}

}  // namespace

CQueryResult<CDiskGeometry> CDriveSnapshot::Geometry(int physicalIndex) const
{
    const CDisk* disk = DiskAt(physicalIndex);
    if (!disk)
        return NoDrive();
    switch (disk->kind) {
    case DiskKind::FloppyImage: {
        const auto device = CSectorDevice::Open(disk->source, DeviceAccess::Query);
        if (!device)
            return CQueryError{device.Error().errorNumber, 0, disk->source.path + ": size"};
        // The size is measured at each call, so an image whose size no longer matches a known
        // format since it was placed gives an error.
        const CFloppyFormat* format = FloppyFormatOfSize((*device)->SizeBytes());
        if (!format)
            return CQueryError{0, 0, disk->source.path + ": no floppy size any more"};
        CDiskGeometry geometry{format->cylinders, format->heads, format->sectorsPerTrack, 512, (*device)->SizeBytes()};
        return geometry;
    }
    case DiskKind::Image:
        // Without a kernel name there is no block device to ask for its geometry, so the
        // substitute is computed from the size. An attached block device is asked like a host
        // disk.
        if (disk->kernelName.empty()) {
            const auto device = CSectorDevice::Open(disk->source, DeviceAccess::Query);
            if (!device)
                return CQueryError{device.Error().errorNumber, 0, disk->source.path + ": size"};
            return SubstituteGeometry(**device);
        }
        return DeviceGeometry(disk->source.path, false);
    case DiskKind::FloppyDevice:
        return DeviceGeometry(disk->source.path, true);
    case DiskKind::HostDisk:
        return DeviceGeometry(disk->source.path, false);
    }
    // Reached only if the kind holds a value outside the enumeration.
    return NoDrive();
}
