#include "platform/DriveMap.h"

#include "platform/BootSectorProbe.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystemTypes.h"
#include "platform/NbdExport.h"
#include "platform/ResolvedPath.h"
#include "platform/SectorDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace {

// Past this age the kept snapshot is taken again even when /proc/partitions has not changed,
// so that a file system made on a disk without partitions is seen.
constexpr auto kMaxSnapshotAge = std::chrono::seconds(2);
// The substitute geometry of a drive without CHS: 64 heads, and a cylinder of 1 MiB.
constexpr std::uint32_t kHeadsWithoutChs = 64;
constexpr std::uint64_t kCylinderBytesWithoutChs = 1 << 20;
// Letters from C on are the volumes'; A and B the floppies'.
constexpr int kFirstHardDiskLetter = 2;

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::uint32_t Clamp32(std::uint64_t value, std::uint32_t limit)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, limit));
}

CQueryError NoDrive()
{
    return CQueryError{0, 0, "no drive"};
}

CFileDescriptor OpenForQuery(const std::string& path)
{
    return CFileDescriptor::Open(path, O_RDONLY | O_NONBLOCK);
}

std::string KernelNameOfDevice(dev_t rdev)
{
    return ResolvedPath::LeafOf("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)))
        .value_or(std::string());
}

bool IsRemovable(const std::string& kernelName)
{
    return !kernelName.empty() && Sysfs::ReadNumber(Sysfs::ClassBlockDir(kernelName) + "/removable").value_or(0) == 1;
}

bool IsAtaDisk(const std::string& name)
{
    if (StartsWith(name, "hd"))
        return true;
    const std::optional<std::string> device = ResolvedPath::Of("/sys/block/" + name + "/device");
    return device && device->find("/ata") != std::string::npos;
}

std::int64_t MtimeNs(const struct stat& info)
{
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::uint64_t SizeOfOpenNode(int fd, const struct stat& info)
{
    if (!S_ISBLK(info.st_mode))
        return static_cast<std::uint64_t>(info.st_size);
    std::uint64_t bytes = 0;
    return ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
}

CQueryResult<CDiskPerformance> PerformanceOf(const std::string& kernelName)
{
    if (kernelName.empty())
        return CQueryError{0, 0, "no I/O counters"};
    const std::string path = Sysfs::ClassBlockDir(kernelName) + "/stat";
    const auto text = Sysfs::ReadText(path, 1024);
    if (!text)
        return CQueryError{errno, 0, path};
    const auto stat = Sysfs::ParseBlockStat(*text);
    if (!stat)
        return CQueryError{EINVAL, 0, path + ": unreadable counters"};
    const auto clamp32 = [](std::uint64_t value) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
    };
    CDiskPerformance performance;
    performance.readKiB = stat->readSectors / 2;
    performance.writtenKiB = stat->writeSectors / 2;
    performance.readTimeMs = stat->readTicksMs;
    performance.writeTimeMs = stat->writeTicksMs;
    performance.readCount = clamp32(stat->readIos);
    performance.writeCount = clamp32(stat->writeIos);
    performance.queueDepth = clamp32(stat->inFlight);
    return performance;
}

CQueryResult<CDiskGeometry> GeometryOfSize(std::uint64_t sizeBytes, std::uint32_t heads, std::uint32_t sectorsPerTrack,
                                           std::uint32_t bytesPerSector, const std::string& path)
{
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
        if (::ioctl(fd.Get(), HDIO_GETGEO, &chs) == 0 && chs.heads > 0 && chs.sectors > 0)
            return GeometryOfSize((*device)->SizeBytes(), chs.heads, chs.sectors, (*device)->LogicalBlockSize(), path);
    }
    if (floppy)
        return CQueryError{ENOMEDIUM, 0, path + ": no floppy geometry"};  // no medium, or an unknown format
    return SubstituteGeometry(**device);
}

std::optional<CFreeSpace> FreeSpaceFromStatvfs(const std::string& mountPoint, std::uint32_t bytesPerSector)
{
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0 || info.f_blocks == 0)
        return std::nullopt;
    const std::uint64_t clusterBytes = info.f_frsize ? info.f_frsize : info.f_bsize;
    CFreeSpace space;
    if (bytesPerSector > 0 && clusterBytes >= bytesPerSector && clusterBytes % bytesPerSector == 0) {
        space.bytesPerSector = bytesPerSector;
        space.sectorsPerCluster = static_cast<std::uint32_t>(clusterBytes / bytesPerSector);
    } else {
        space.bytesPerSector = static_cast<std::uint32_t>(clusterBytes);
        space.sectorsPerCluster = 1;
    }
    space.totalClusters = Clamp32(info.f_blocks, 0xFFFFFFFFu);
    space.freeClusters = Clamp32(info.f_bavail, 0xFFFFFFFEu);
    return space;
}

std::string NormalisedMountType(const std::string& type)
{
    if (type == "ntfs3")
        return "ntfs";
    if (type == "fuseblk")
        return {};
    return type;
}

std::string MachineSignature()
{
    std::string signature = Sysfs::ReadText("/proc/partitions").value_or(std::string());
    std::size_t pos = 0;
    std::string sequences;
    while ((pos = signature.find('\n', pos)) != std::string::npos) {
        ++pos;
        const std::size_t end = signature.find('\n', pos);
        const std::string line = signature.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        const std::size_t nameStart = line.find_last_of(' ');
        if (nameStart == std::string::npos || nameStart + 1 >= line.size())
            continue;
        const std::string name = line.substr(nameStart + 1);
        if (const auto sequence = Sysfs::ReadNumber(Sysfs::ClassBlockDir(name) + "/diskseq"))
            sequences += name + "=" + std::to_string(*sequence) + "\n";
    }
    return signature + sequences;
}

std::vector<Sysfs::CMountEntry> ReadMounts()
{
    return Sysfs::ReadMountInfo();
}

// The attached images and the snapshot kept for callers outside a refresh.
class CDriveMapState
{
public:
    static CDriveMapState& Instance()
    {
        static CDriveMapState state;
        return state;
    }

    // Built outside the lock: a snapshot probes devices, and a slow one must not hold up the
    // callers of Current or Attach.
    std::shared_ptr<const CDriveSnapshot> Take(std::shared_ptr<CDriveReader> reader)
    {
        const std::vector<CAttached> attached = Revalidated(nullptr);
        std::string machineRoot;
        {
            std::lock_guard lock(m_mutex);
            machineRoot = m_machineRoot;
        }
        if (!reader)
            reader = std::make_shared<CDriveReader>();
        return std::make_shared<const CDriveSnapshot>(DriveScan::ScanMachine(machineRoot), attached, std::move(reader),
                                                      ReadMounts());
    }

    std::shared_ptr<const CDriveSnapshot> Current()
    {
        std::string signature;
        Revalidated(&signature);
        {
            std::lock_guard lock(m_mutex);
            signature += MachineSignature();
            if (m_kept && signature == m_signature && std::chrono::steady_clock::now() - m_keptAt <= kMaxSnapshotAge)
                return m_kept;
        }
        std::shared_ptr<const CDriveSnapshot> snapshot = Take(nullptr);
        std::lock_guard lock(m_mutex);
        m_kept = snapshot;
        m_signature = std::move(signature);
        m_keptAt = std::chrono::steady_clock::now();
        return snapshot;
    }

    std::vector<std::string> Attach(const std::vector<std::string>& paths)
    {
        std::vector<std::string> errors;
        std::lock_guard lock(m_mutex);
        for (const std::string& path : paths)
            if (auto error = AttachOne(path))
                errors.push_back(DriveSource::DisplayName(DriveSource::Named(path)) + ": " + *error);
        m_kept.reset();
        return errors;
    }

    std::vector<std::string> Unplaced()
    {
        const std::vector<CAttached> attached = Revalidated(nullptr);
        std::string machineRoot;
        {
            std::lock_guard lock(m_mutex);
            machineRoot = m_machineRoot;
        }
        return DriveAssign::AssignPositions(DriveScan::ScanMachine(machineRoot), attached).unplaced;
    }

    void DetachAll()
    {
        std::lock_guard lock(m_mutex);
        m_attached.clear();
        m_kept.reset();
    }

    void SetMachineRoot(std::string root)
    {
        std::lock_guard lock(m_mutex);
        m_machineRoot = std::move(root);
        m_kept.reset();
    }

private:
    // The attached paths, each checked again (RevalidateAttached) outside the lock: a changed
    // image's table is read then, and a slow image must not hold up the other callers. What
    // is learnt is kept for the paths still attached; `signature` gets their part of it.
    std::vector<CAttached> Revalidated(std::string* signature)
    {
        std::vector<CAttached> attached;
        {
            std::lock_guard lock(m_mutex);
            attached = m_attached;
        }
        std::string text;
        for (CAttached& image : attached)
            text += RevalidateAttached(image);
        {
            std::lock_guard lock(m_mutex);
            for (const CAttached& image : attached)
                for (CAttached& kept : m_attached)
                    if (kept.path == image.path && kept.sourceKind == image.sourceKind)
                        kept = image;
        }
        if (signature)
            *signature = std::move(text);
        return attached;
    }

    // The part of the signature that an attached path contributes. A path that now names
    // another file or device, or a file whose size or time changed, is read and classified
    // again; one that is gone or empty leaves the map until it comes back.
    std::string RevalidateAttached(CAttached& attached)
    {
        // An export is not asked again at every refresh: its reads say when it is gone.
        if (attached.sourceKind == SourceKind::NbdUri)
            return "\n" + attached.path;
        if (attached.sourceKind == SourceKind::DiskImage)
            return RevalidateImage(attached);
        struct stat info {};
        bool available = ::stat(attached.path.c_str(), &info) == 0 &&
                         (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
        const bool blockDevice = available && S_ISBLK(info.st_mode);
        const std::uint64_t device = blockDevice ? info.st_rdev : info.st_dev;
        const std::uint64_t inode = blockDevice ? 0 : info.st_ino;
        std::string kernelName = blockDevice ? KernelNameOfDevice(info.st_rdev) : std::string();
        std::uint64_t size = 0;
        if (available)
            size = blockDevice ? Sysfs::ReadNumber(Sysfs::ClassBlockDir(kernelName) + "/size").value_or(0) * 512
                               : static_cast<std::uint64_t>(info.st_size);
        available = available && size > 0;
        const std::int64_t mtime = available && !blockDevice ? MtimeNs(info) : 0;
        const bool changed = !attached.available || blockDevice != attached.blockDevice ||
                             device != attached.device || inode != attached.inode ||
                             size != attached.sizeBytes || mtime != attached.mtimeNs;
        if (available && changed) {
            attached.blockDevice = blockDevice;
            attached.kernelName = std::move(kernelName);
            attached.device = device;
            attached.inode = inode;
            attached.sizeBytes = size;
            attached.mtimeNs = mtime;
            attached.removable = IsRemovable(attached.kernelName);
            if (!attached.listed)
                ClassifyAttached(attached, attached.kind == AttachedKind::Floppy);
        }
        attached.available = available;
        return "\n" + attached.path + ":" + std::to_string(available) + ":" + std::to_string(device) + ":" +
               std::to_string(inode) + ":" + std::to_string(size) + ":" + std::to_string(mtime);
    }

    // A disk image is a file whose size and time tell that it changed; it is then learnt
    // again through qemu-nbd.
    std::string RevalidateImage(CAttached& attached)
    {
        struct stat info {};
        const bool available = ::stat(attached.path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        const std::int64_t mtime = available ? MtimeNs(info) : 0;
        const std::uint64_t fileBytes = available ? static_cast<std::uint64_t>(info.st_size) : 0;
        const bool changed = !attached.available || info.st_dev != attached.device || info.st_ino != attached.inode ||
                             fileBytes != attached.fileBytes || mtime != attached.mtimeNs;
        attached.available = available;
        if (available && changed) {
            attached.device = info.st_dev;
            attached.inode = info.st_ino;
            attached.fileBytes = fileBytes;
            attached.mtimeNs = mtime;
            const COpenResult device = CSectorDevice::Open(attached.Source(), DeviceAccess::Query);
            attached.sizeBytes = device ? (*device)->SizeBytes() : 0;
            attached.available = attached.sizeBytes > 0;
            if (attached.available)
                ClassifyAttached(attached, attached.kind == AttachedKind::Floppy);
        }
        return "\n" + attached.path + ":" + std::to_string(attached.available) + ":" + std::to_string(attached.device) +
               ":" + std::to_string(attached.inode) + ":" + std::to_string(fileBytes) + ":" + std::to_string(mtime);
    }

    // An NBD URI or a disk image: its size and table come through libnbd.
    std::optional<std::string> AttachServed(const CDriveSource& source)
    {
        CAttached attached;
        attached.path = source.path;
        attached.sourceKind = source.kind;
        attached.imageFormat = source.imageFormat;
        if (source.kind == SourceKind::DiskImage) {
            struct stat info {};
            if (::stat(source.path.c_str(), &info) != 0)
                return std::string(std::strerror(errno));
            attached.device = info.st_dev;
            attached.inode = info.st_ino;
            attached.fileBytes = static_cast<std::uint64_t>(info.st_size);
            attached.mtimeNs = MtimeNs(info);
        }
        for (const CAttached& other : m_attached) {
            const bool same = source.kind == SourceKind::NbdUri
                                  ? other.sourceKind == SourceKind::NbdUri && other.path == source.path
                                  : !other.blockDevice && other.device == attached.device && other.inode == attached.inode;
            if (same)
                return std::nullopt;
        }
        const COpenResult device = CSectorDevice::Open(source, DeviceAccess::Query);
        if (!device)
            return ServedOpenFailure(device.Error().errorNumber);
        if ((*device)->SizeBytes() == 0)
            return std::string("empty");
        attached.sizeBytes = (*device)->SizeBytes();
        ClassifyAttached(attached, FloppySlotFree());
        m_attached.push_back(std::move(attached));
        return std::nullopt;
    }

    static std::string ServedOpenFailure(int error)
    {
        if (error == NbdExport::kNoQemuNbd)
            return "qemu-nbd, which serves virtual-disk images, is not installed (Debian package qemu-utils)";
        return std::strerror(error);
    }

    // Nothing on success (including a path already in the map), else the reason.
    std::optional<std::string> AttachOne(const std::string& path)
    {
        const CDriveSource named = DriveSource::Named(path);
        if (named.kind != SourceKind::Path)
            return AttachServed(named);
        struct stat node {};
        if (::stat(path.c_str(), &node) != 0)
            return std::string(std::strerror(errno));
        // A device the map lists already needs no open, and may well refuse one: it keeps the
        // machine's form and only comes first.
        if (S_ISBLK(node.st_mode)) {
            std::string kernelName = KernelNameOfDevice(node.st_rdev);
            if (DriveScan::ScanMachine(m_machineRoot).Lists(kernelName)) {
                AttachListed(path, node.st_rdev, std::move(kernelName));
                return std::nullopt;
            }
        }
        const CFileDescriptor fd = OpenForQuery(path);
        if (!fd)
            return std::string(std::strerror(errno));
        struct stat info {};
        const bool statted = ::fstat(fd.Get(), &info) == 0;
        const int statError = errno;
        const std::uint64_t size = statted ? SizeOfOpenNode(fd.Get(), info) : 0;
        if (!statted)
            return std::string(std::strerror(statError));
        if (S_ISDIR(info.st_mode))
            return std::string(std::strerror(EISDIR));
        const bool blockDevice = S_ISBLK(info.st_mode);
        if (!blockDevice && !S_ISREG(info.st_mode))
            return std::string("not a block device or regular file");
        if (size == 0)
            return std::string("empty");

        CAttached attached;
        attached.path = path;
        attached.blockDevice = blockDevice;
        attached.device = blockDevice ? info.st_rdev : info.st_dev;
        attached.inode = blockDevice ? 0 : info.st_ino;
        attached.sizeBytes = size;
        attached.mtimeNs = blockDevice ? 0 : MtimeNs(info);
        for (const CAttached& other : m_attached)
            if (other.blockDevice == blockDevice && other.device == attached.device && other.inode == attached.inode)
                return std::nullopt;
        if (blockDevice)
            attached.kernelName = KernelNameOfDevice(info.st_rdev);
        attached.removable = IsRemovable(attached.kernelName);
        ClassifyAttached(attached, FloppySlotFree());
        m_attached.push_back(std::move(attached));
        return std::nullopt;
    }

    void AttachListed(const std::string& path, dev_t device, std::string kernelName)
    {
        for (const CAttached& other : m_attached)
            if (other.blockDevice && other.device == device)
                return;
        CAttached attached;
        attached.path = path;
        attached.listed = true;
        attached.blockDevice = true;
        attached.device = device;
        attached.sizeBytes = Sysfs::ReadNumber(Sysfs::ClassBlockDir(kernelName) + "/size").value_or(0) * 512;
        attached.removable = IsRemovable(kernelName);
        attached.kernelName = std::move(kernelName);
        m_attached.push_back(std::move(attached));
    }

    bool FloppySlotFree() const
    {
        int taken = (Sysfs::Exists(m_machineRoot + "/sys/block/fd0") ? 1 : 0) +
                    (Sysfs::Exists(m_machineRoot + "/sys/block/fd1") ? 1 : 0);
        for (const CAttached& attached : m_attached)
            if (attached.kind == AttachedKind::Floppy)
                ++taken;
        return taken < 2;
    }

    std::mutex m_mutex;
    std::string m_machineRoot;  // where the machine's drives are read (DriveScan::ScanMachine)
    std::vector<CAttached> m_attached;
    std::shared_ptr<const CDriveSnapshot> m_kept;
    std::string m_signature;
    std::chrono::steady_clock::time_point m_keptAt;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reads

IoResult CDriveReader::Read(const CDriveSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    const auto device = CSectorDevice::Open(source, DeviceAccess::Read);
    if (!device)
        return IoResult{offset, buffer.size(), 0, device.Error().errorNumber ? device.Error().errorNumber : EIO};
    return (*device)->Read(offset, buffer);
}

CQueryResult<std::vector<BlkidProbe::CTableEntry>> CDriveReader::PartitionTable(CDriveBytes& disk)
{
    return BlkidProbe::ProbePartitionTable(disk);
}

CQueryResult<BlkidProbe::CFileSystem> CDriveReader::FileSystem(CDriveBytes& volume)
{
    return BlkidProbe::ProbeFileSystem(volume);
}

CQueryResult<CFreeSpace> CDriveReader::BootSectorCounts(CDriveBytes& volume)
{
    return BootSectorProbe::ClusterCounts(volume);
}

// Each answer computed once per key, by the first caller; the others wait for it.
template <typename Value>
class CDriveSnapshot::COnce
{
public:
    template <typename Make>
    Value Get(const CDriveSource& key, Make make)
    {
        std::shared_ptr<CEntry> entry;
        {
            std::lock_guard lock(m_mutex);
            auto& slot = m_entries[std::make_tuple(key.path, key.firstByte, key.lengthBytes)];
            if (!slot)
                slot = std::make_shared<CEntry>();
            entry = slot;
        }
        std::call_once(entry->once, [&] { entry->value = make(); });
        return entry->value;
    }

private:
    struct CEntry
    {
        std::once_flag once;
        Value value;
    };
    std::mutex m_mutex;
    std::map<std::tuple<std::string, std::uint64_t, std::uint64_t>, std::shared_ptr<CEntry>> m_entries;
};

// ---------------------------------------------------------------------------------------------
// The snapshot

CDriveSnapshot::CDriveSnapshot(CMachineScan scan, std::vector<CAttached> attached,
                               std::shared_ptr<CDriveReader> reader, std::vector<Sysfs::CMountEntry> mounts)
    : m_reader(std::move(reader)),
      m_mounts(std::move(mounts)),
      m_tables(std::make_shared<COnce<CQueryResult<std::vector<BlkidProbe::CTableEntry>>>>()),
      m_fileSystems(std::make_shared<COnce<CQueryResult<BlkidProbe::CFileSystem>>>()),
      m_bootSectors(std::make_shared<COnce<CQueryResult<CFreeSpace>>>()),
      m_bytes(std::make_shared<COnce<CQueryResult<std::shared_ptr<CDriveBytes>>>>()),
      m_scan(DriveAssign::NamedDevicesFirst(std::move(scan), attached)),
      m_attached(std::move(attached))
{
    m_settled = DriveAssign::AssignPositions(m_scan, m_attached);
    // Only the disks that can get a position are probed, in the order the positions are given.
    int room = kPhysicalPositionCount - kFirstHardDiskPosition;
    for (const CAttached& image : m_attached)
        room -= image.available && !image.listed && image.kind == AttachedKind::Partitioned ? 1 : 0;
    for (std::size_t n = 0; n < m_scan.hardDisks.size() && room-- > 0; ++n)
        if (m_scan.hardDisks[n].partitions.empty() && !m_scan.hardDisks[n].wholeDiskFileSystem)
            m_probed.push_back(n);
    m_layouts.resize(m_probed.size() + 1);
    m_layouts[0] = std::make_unique<CDriveLayout>(m_settled);
    if (m_probed.empty())
        return;
    // The letters before the whole-disk file systems do not depend on them.
    int lastEarly = -1;
    for (int n = 0; n < kLetterCount; ++n) {
        if (!m_settled.letters[n])
            continue;
        const VolumeKind kind = m_settled.letters[n]->kind;
        if (kind == VolumeKind::HostWholeDisk || kind == VolumeKind::CdDrive || kind == VolumeKind::VirtualVolume)
            break;
        lastEarly = n;
    }
    // A and B are the floppies' whatever the probes find.
    m_firstProbedLetter = std::max(lastEarly + 1, kFirstHardDiskLetter);
}

const CDriveLayout& CDriveSnapshot::LayoutWithProbed(std::size_t probedCount) const
{
    {
        std::lock_guard lock(m_layoutMutex);
        if (m_layouts[probedCount])
            return *m_layouts[probedCount];
    }
    // Probed outside the lock, in the map's order; each answer is kept (FileSystemOf).
    CMachineScan scan = m_scan;
    for (std::size_t n = 0; n < probedCount; ++n) {
        CScannedDisk& disk = scan.hardDisks[m_probed[n]];
        const auto fs = FileSystemOf(CDriveSource{Sysfs::DevicePath(disk.kernelName), 0, 0});
        disk.wholeDiskFileSystem = fs && fs->usage == "filesystem";
    }
    std::lock_guard lock(m_layoutMutex);
    if (!m_layouts[probedCount])
        m_layouts[probedCount] = std::make_unique<CDriveLayout>(DriveAssign::AssignPositions(scan, m_attached));
    return *m_layouts[probedCount];
}

const CDriveLayout& CDriveSnapshot::Layout() const
{
    return LayoutWithProbed(m_probed.size());
}

bool CDriveSnapshot::IsSettled(int letterIndex) const
{
    return letterIndex < m_firstProbedLetter;
}

std::string CDriveSnapshot::PhysicalDevice(int physicalIndex) const
{
    const CDisk* disk = DiskAt(physicalIndex);
    if (!disk)
        return {};
    return disk->kernelName.empty() ? disk->source.path : disk->kernelName;
}

std::string CDriveSnapshot::LogicalDevice(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    if (!volume)
        return {};
    if (volume->kind == VolumeKind::HostPartition)
        return volume->diskKernelName;
    return volume->kernelName.empty() ? volume->source.path : volume->kernelName;
}

std::optional<int> CDriveSnapshot::PositionOf(const std::string& path) const
{
    const CDriveSource named = DriveSource::Named(path);
    struct stat wanted {};
    if (named.kind != SourceKind::NbdUri && ::stat(path.c_str(), &wanted) != 0)
        return std::nullopt;
    const auto isWanted = [&wanted, &named](const CDriveSource& source) {
        if (source.firstByte != 0 || source.lengthBytes != 0 || (source.kind == SourceKind::NbdUri) != (named.kind == SourceKind::NbdUri))
            return false;
        if (named.kind == SourceKind::NbdUri)
            return source.path == named.path;
        struct stat info {};
        if (::stat(source.path.c_str(), &info) != 0)
            return false;
        if (S_ISBLK(wanted.st_mode))
            return S_ISBLK(info.st_mode) && info.st_rdev == wanted.st_rdev;
        return !S_ISBLK(info.st_mode) && info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino;
    };
    for (int n = 0; n < kPhysicalPositionCount; ++n)
        if (const CDisk* disk = DiskAt(n); disk && isWanted(disk->source))
            return n;
    for (int n = 0; n < kLetterCount; ++n)
        if (const CVolume* volume = VolumeAt(n); volume && isWanted(volume->source))
            return kPhysicalPositionCount + n;
    return std::nullopt;
}

const CDisk* CDriveSnapshot::DiskAt(int physicalIndex) const
{
    if (physicalIndex < 0 || physicalIndex >= kPhysicalPositionCount || !m_settled.disks[physicalIndex])
        return nullptr;
    return &*m_settled.disks[physicalIndex];
}

const CVolume* CDriveSnapshot::VolumeAt(int letterIndex) const
{
    if (letterIndex < 0 || letterIndex >= kLetterCount)
        return nullptr;
    if (IsSettled(letterIndex))
        return m_settled.letters[letterIndex] ? &*m_settled.letters[letterIndex] : nullptr;
    // The letter of a whole disk is final once the disks before it are probed: a disk probed
    // later can only take a letter after it.
    for (std::size_t probed = 0; probed < m_probed.size(); ++probed) {
        const CDriveLayout& layout = LayoutWithProbed(probed);
        const std::optional<CVolume>& volume = layout.letters[letterIndex];
        if (!volume || volume->kind != VolumeKind::HostWholeDisk)
            continue;
        const auto disk = std::find_if(m_scan.hardDisks.begin(), m_scan.hardDisks.end(),
                                       [&](const CScannedDisk& d) { return d.kernelName == volume->kernelName; });
        if (static_cast<std::size_t>(disk - m_scan.hardDisks.begin()) < m_probed[probed])
            return &*volume;
    }
    const CDriveLayout& layout = Layout();
    return layout.letters[letterIndex] ? &*layout.letters[letterIndex] : nullptr;
}

// The bytes of a drive, read as the probes ask for them. Sizing the drive reads nothing.
CQueryResult<std::shared_ptr<CDriveBytes>> CDriveSnapshot::BytesOf(const CDriveSource& source) const
{
    return m_bytes->Get(source, [&]() -> CQueryResult<std::shared_ptr<CDriveBytes>> {
        const auto device = CSectorDevice::Open(source, DeviceAccess::Query);
        if (!device)
            return CQueryError{device.Error().errorNumber, source.firstByte, source.path + ": size"};
        return std::make_shared<CDriveBytes>(
            source, (*device)->SizeBytes(), (*device)->LogicalBlockSize(),
            [reader = m_reader, source](std::uint64_t offset, std::span<std::uint8_t> buffer) {
                return reader->Read(source, offset, buffer);
            });
    });
}

CQueryResult<std::vector<BlkidProbe::CTableEntry>> CDriveSnapshot::TableOf(const CDriveSource& disk) const
{
    return m_tables->Get(disk, [&]() -> CQueryResult<std::vector<BlkidProbe::CTableEntry>> {
        const auto bytes = BytesOf(disk);
        if (!bytes)
            return bytes.Error();
        return m_reader->PartitionTable(**bytes);
    });
}

CQueryResult<BlkidProbe::CFileSystem> CDriveSnapshot::FileSystemOf(const CDriveSource& volume) const
{
    return m_fileSystems->Get(volume, [&]() -> CQueryResult<BlkidProbe::CFileSystem> {
        const auto bytes = BytesOf(volume);
        if (!bytes)
            return bytes.Error();
        return m_reader->FileSystem(**bytes);
    });
}

CQueryResult<CFreeSpace> CDriveSnapshot::BootSectorCountsOf(const CDriveSource& volume) const
{
    return m_bootSectors->Get(volume, [&]() -> CQueryResult<CFreeSpace> {
        const auto bytes = BytesOf(volume);
        if (!bytes)
            return bytes.Error();
        return m_reader->BootSectorCounts(**bytes);
    });
}

// The mount of a device, by its numbers or its node; the whole file system (root "/") first.
std::optional<Sysfs::CMountEntry> CDriveSnapshot::MountOf(const std::string& kernelName) const
{
    if (kernelName.empty())
        return std::nullopt;
    unsigned major = 0;
    unsigned minor = 0;
    const std::string numbers = Sysfs::ReadText(Sysfs::ClassBlockDir(kernelName) + "/dev", 64).value_or(std::string());
    const bool numbered = std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) == 2;
    const std::string node = Sysfs::DevicePath(kernelName);
    std::optional<Sysfs::CMountEntry> found;
    for (const Sysfs::CMountEntry& entry : m_mounts) {
        if (!((numbered && entry.major == major && entry.minor == minor) || entry.source == node))
            continue;
        if (entry.root == "/")
            return entry;
        if (!found)
            found = entry;
    }
    return found;
}

std::optional<CDriveSource> CDriveSnapshot::PhysicalSource(int physicalIndex) const
{
    const CDisk* disk = DiskAt(physicalIndex);
    return disk ? std::optional<CDriveSource>(disk->source) : std::nullopt;
}

std::optional<CDriveSource> CDriveSnapshot::LogicalSource(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    return volume ? std::optional<CDriveSource>(volume->source) : std::nullopt;
}

std::string CDriveSnapshot::PhysicalDisplayPath(int physicalIndex) const
{
    const CDisk* disk = DiskAt(physicalIndex);
    return disk ? disk->displayPath : std::string();
}

std::string CDriveSnapshot::LogicalDisplayPath(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    return volume ? volume->displayPath : std::string();
}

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
        const CFloppyFormat* format = FloppyFormatOfSize((*device)->SizeBytes());
        if (!format)
            return CQueryError{0, 0, disk->source.path + ": no floppy size any more"};
        CDiskGeometry geometry{format->cylinders, format->heads, format->sectorsPerTrack, 512, (*device)->SizeBytes()};
        return geometry;
    }
    case DiskKind::Image:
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
    return NoDrive();
}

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
    if (volume->kind == VolumeKind::ImagePartition)
        return CQueryError{0, 0, "no I/O counters"};
    return PerformanceOf(volume->kernelName);
}

CQueryResult<CPartitionInfo> CDriveSnapshot::PartitionInfo(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    if (!volume)
        return NoDrive();
    const auto gptType = [&](const BlkidProbe::CTableEntry& entry) {
        const auto fs = FileSystemOf(volume->source);
        return FileSystemTypes::PartitionTypeForGptGuid(entry.typeGuid, fs ? fs->type : "", fs ? fs->version : "");
    };
    CPartitionInfo info;
    switch (volume->kind) {
    case VolumeKind::CdDrive:
        return CQueryError{0, 0, volume->source.path + ": no partition table"};
    case VolumeKind::HostPartition: {
        const std::string dir = Sysfs::ClassBlockDir(volume->kernelName);
        const auto start = Sysfs::ReadNumber(dir + "/start");
        const auto size = Sysfs::ReadNumber(dir + "/size");
        const auto number = Sysfs::ReadNumber(dir + "/partition");
        if (!start || !size || !number)
            return CQueryError{ENOENT, 0, dir + ": partition start and size"};
        info.startBytes = *start * 512;
        info.lengthBytes = *size * 512;
        info.number = static_cast<std::uint32_t>(*number);
        const auto table = TableOf(CDriveSource{Sysfs::DevicePath(volume->diskKernelName), 0, 0});
        if (!table)
            return info;  // the disk cannot be read: the type stays unknown (0xFF)
        for (const BlkidProbe::CTableEntry& entry : *table) {
            if (entry.number != static_cast<int>(info.number))
                continue;
            info.bootable = entry.bootable;
            info.type = entry.gpt ? gptType(entry) : entry.mbrType;
        }
        return info;
    }
    case VolumeKind::ImagePartition:
        info.startBytes = volume->entry.startBytes;
        info.lengthBytes = volume->entry.lengthBytes;
        info.number = static_cast<std::uint32_t>(volume->entry.number);
        info.bootable = volume->entry.bootable;
        info.type = volume->entry.gpt ? gptType(volume->entry) : volume->entry.mbrType;
        return info;
    case VolumeKind::Floppy:
    case VolumeKind::HostWholeDisk:
    case VolumeKind::VirtualVolume:
    case VolumeKind::ImageVolume: {
        if (volume->source.lengthBytes) {
            info.lengthBytes = volume->source.lengthBytes;
        } else {
            const auto device = CSectorDevice::Open(volume->source, DeviceAccess::Query);
            if (!device)
                return CQueryError{device.Error().errorNumber, 0, volume->source.path + ": size"};
            info.lengthBytes = (*device)->SizeBytes();
        }
        if (info.lengthBytes == 0)
            return CQueryError{0, 0, volume->source.path + ": empty"};
        const auto fs = FileSystemOf(volume->source);
        info.type = FileSystemTypes::PartitionTypeForFileSystem(fs ? fs->type : "", fs ? fs->version : "");
        if (!fs)
            if (const auto mount = MountOf(volume->kernelName))
                info.type = FileSystemTypes::PartitionTypeForFileSystem(NormalisedMountType(mount->fileSystemType), "");
        return info;
    }
    }
    return NoDrive();
}

CQueryResult<CVolumeInfo> CDriveSnapshot::VolumeInfo(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    if (!volume)
        return NoDrive();
    const auto fs = FileSystemOf(volume->source);
    const bool hostVolume = volume->kind != VolumeKind::ImagePartition && volume->kind != VolumeKind::ImageVolume;
    const auto mount = hostVolume ? MountOf(volume->kernelName) : std::nullopt;
    std::string type = fs ? fs->type : std::string();
    if (type.empty() && mount)
        type = NormalisedMountType(mount->fileSystemType);
    if (type.empty())
        return fs.Error();

    CVolumeInfo info;
    info.fileSystemName = FileSystemTypes::DisplayName(type, fs ? fs->version : "");
    if (fs) {
        info.label = fs->label;
        info.serial = FileSystemTypes::SerialFromUuid(fs->type, fs->uuid);
    }
    if (const auto traits = FileSystemTypes::TraitsOf(type)) {
        info.fileSystemFlags = traits->flags;
        info.maxComponentLength = traits->maxComponentLength;
    }
    if (mount) {
        struct statvfs stats {};
        if (::statvfs(mount->mountPoint.c_str(), &stats) == 0 && stats.f_namemax > 0)
            info.maxComponentLength = Clamp32(stats.f_namemax, 0xFFFFFFFFu);
    }
    return info;
}

CQueryResult<std::uint32_t> CDriveSnapshot::DriveType(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    if (!volume)
        return NoDrive();
    switch (volume->kind) {
    case VolumeKind::CdDrive:
        return kDriveCdRom;
    case VolumeKind::VirtualVolume:
        return StartsWith(volume->kernelName, "ram") || StartsWith(volume->kernelName, "zram") ? kDriveRamDisk
                                                                                               : kDriveFixed;
    default:
        if (volume->remote)
            return kDriveRemote;
        return volume->removable ? kDriveRemovable : kDriveFixed;
    }
}

CQueryResult<CFreeSpace> CDriveSnapshot::FreeSpace(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    if (!volume)
        return NoDrive();
    const bool hostVolume = volume->kind != VolumeKind::ImagePartition && volume->kind != VolumeKind::ImageVolume;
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
    if (device.SizeBytes() < device.LogicalBlockSize())
        return counts.Error();
    CFreeSpace space;
    space.bytesPerSector = device.LogicalBlockSize();
    space.sectorsPerCluster = 1;
    space.totalClusters = Clamp32(device.SizeBytes() / device.LogicalBlockSize(), 0xFFFFFFFFu);
    space.freeClusters = kFreeClustersUnknown;
    return space;
}

std::optional<CHardDiskInfo> CDriveSnapshot::HardDiskInfo(int physicalIndex) const
{
    if (physicalIndex < kFirstHardDiskPosition)
        return std::nullopt;
    const CDisk* disk = DiskAt(physicalIndex);
    if (!disk || disk->kind != DiskKind::HostDisk || StartsWith(disk->kernelName, "loop"))
        return std::nullopt;
    const std::string deviceDir = "/sys/block/" + disk->kernelName + "/device";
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
    if (std::sscanf(leaf.c_str(), "%u:%u:%u:%u%c", &host, &channel, &target, &lun, &tail) != 4)
        return std::nullopt;
    info.ide = IsAtaDisk(disk->kernelName);
    info.controller = static_cast<std::uint8_t>(host);
    info.unit = static_cast<std::uint8_t>(target);
    info.identifier = join({attribute("vendor"), attribute("model"), attribute("rev")});
    return info;
}

// ---------------------------------------------------------------------------------------------
// The map

std::vector<std::string> CDriveMap::Attach(const std::vector<std::string>& paths)
{
    return CDriveMapState::Instance().Attach(paths);
}

void CDriveMap::DetachAll()
{
    CDriveMapState::Instance().DetachAll();
}

void CDriveMap::SetMachineRoot(const std::string& root)
{
    CDriveMapState::Instance().SetMachineRoot(root);
}

std::shared_ptr<const CDriveSnapshot> CDriveMap::TakeSnapshot(std::shared_ptr<CDriveReader> reader)
{
    return CDriveMapState::Instance().Take(std::move(reader));
}

std::shared_ptr<const CDriveSnapshot> CDriveMap::Current()
{
    return CDriveMapState::Instance().Current();
}

std::vector<std::string> CDriveMap::Unplaced()
{
    return CDriveMapState::Instance().Unplaced();
}

std::optional<CDriveSource> CDriveMap::PhysicalSource(int physicalIndex)
{
    return CDriveMapState::Instance().Current()->PhysicalSource(physicalIndex);
}

std::optional<CDriveSource> CDriveMap::LogicalSource(int letterIndex)
{
    return CDriveMapState::Instance().Current()->LogicalSource(letterIndex);
}
