// The snapshot of one refresh: the positions, the bytes it keeps, the partition and volume
// facts and the drive types. Geometry, counters, free space and hard-disk information have
// files of their own.
#include "platform/DriveMap.h"

#include "platform/BootSectorProbe.h"
#include "platform/DriveMapDetail.h"
#include "platform/FileSystemTypes.h"
#include "platform/SectorDevice.h"

#include <algorithm>
#include <cerrno>

#include <sys/statvfs.h>

using namespace DriveMapDetail;

namespace {

// Letters from C on are the volumes'; A and B the floppies'.
constexpr int kFirstHardDiskLetter = 2;

// Turns the kernel's mount type into the name the type tables are asked for. fuseblk names only
// the FUSE mechanism, not the file system behind it, so it becomes empty, meaning unknown.
std::string NormalisedMountType(const std::string& type)
{
    if (type == "ntfs3")
        return "ntfs";
    if (type == "fuseblk")
        return {};
    return type;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reads

IoResult CDriveReader::Read(const CDriveSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    const auto device = CSectorDevice::Open(source, DeviceAccess::Read);
    // An open that fails without an error number is reported as EIO, so the result still shows a
    // failure.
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
    // The key is the path and byte range alone; two sources that differ only in kind share one
    // answer. An error returned by make is kept like a value and is not retried, while an
    // exception leaves the entry open for the next caller. make must not ask the same COnce for
    // the same key, or it would wait for itself.
    template <typename Make>
    Value Get(const CDriveSource& key, Make make)
    {
        std::shared_ptr<CEntry> entry;
        {
            // The lock covers only the map lookup. A slow make for one drive then holds up callers
            // of that drive and not those of others.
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
    // This first layout counts just the whole-disk file systems that are mounted, as the scan
    // found them; probes can add more later.
    m_settled = DriveAssign::AssignPositions(m_scan, m_attached);
    // Only the disks that can get a position are probed, in the order the positions are given.
    int room = kPhysicalPositionCount - kFirstHardDiskPosition;
    // An available partitioned image that is not among the listed devices takes a hard-disk
    // position of its own. With room for 10 and two such images, 8 scanned disks remain
    // candidates.
    for (const CAttached& image : m_attached)
        room -= image.available && !image.listed && image.kind == AttachedKind::Partitioned ? 1 : 0;
    // room goes down for each disk passed, including partitioned or mounted ones, since they use
    // up positions without needing a probe. m_probed holds indexes into m_scan.hardDisks in rising
    // order, which VolumeAt relies on.
    for (std::size_t n = 0; n < m_scan.hardDisks.size() && room-- > 0; ++n)
        if (m_scan.hardDisks[n].partitions.empty() && !m_scan.hardDisks[n].wholeDiskFileSystem)
            m_probed.push_back(n);
    // Slot n is for the layout with the first n disks of m_probed examined, so three such disks
    // need four slots. Slot 0 needs no probe and is filled at once.
    m_layouts.resize(m_probed.size() + 1);
    m_layouts[0] = std::make_unique<CDriveLayout>(m_settled);
    // With nothing to probe, Layout() returns slot 0, a copy of m_settled, so VolumeAt gives the
    // same answer whichever way IsSettled goes.
    if (m_probed.empty())
        return;
    // The letters before the whole-disk file systems do not depend on them.
    int lastEarly = -1;
    // Finds the last letter that no probe can move. With partitions at C and D and a CD drive at
    // E, lastEarly ends at 3 and m_firstProbedLetter becomes 4.
    for (int n = 0; n < kLetterCount; ++n) {
        if (!m_settled.letters[n])
            continue;
        const VolumeKind kind = m_settled.letters[n]->kind;
        // A whole disk found by a probe can push these kinds to later letters, so the search stops
        // at the first of them.
        if (kind == VolumeKind::HostWholeDisk || kind == VolumeKind::CdDrive || kind == VolumeKind::VirtualVolume)
            break;
        lastEarly = n;
    }
    // A and B are the floppies' whatever the probes find.
    m_firstProbedLetter = std::max(lastEarly + 1, kFirstHardDiskLetter);
}

// Builds the layout on first use, with the first probedCount disks of m_probed examined and the
// rest left as scanned. probedCount may be at most m_probed.size(). The returned reference stays
// valid for the snapshot's life, because a filled slot is not replaced and m_layouts is not
// resized after construction.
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
        // A failed probe counts as no file system. So does a signature of another usage, such as a
        // RAID member, which gets no letter.
        disk.wholeDiskFileSystem = fs && fs->usage == "filesystem";
    }
    std::lock_guard lock(m_layoutMutex);
    // Another thread may have filled the slot during the probing. Its layout is kept, since
    // callers may already hold references into it.
    if (!m_layouts[probedCount])
        m_layouts[probedCount] = std::make_unique<CDriveLayout>(DriveAssign::AssignPositions(scan, m_attached));
    return *m_layouts[probedCount];
}

const CDriveLayout& CDriveSnapshot::Layout() const
{
    // Needs the answer for each disk in m_probed, so the first call can wait for slow drives.
    return LayoutWithProbed(m_probed.size());
}

bool CDriveSnapshot::IsSettled(int letterIndex) const
{
    // Letters below the limit are answered from m_settled without touching a device.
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
    // A partition answers with the disk it lies on: sda for sda1.
    if (volume->kind == VolumeKind::HostPartition)
        return volume->diskKernelName;
    return volume->kernelName.empty() ? volume->source.path : volume->kernelName;
}

std::optional<int> CDriveSnapshot::PositionOf(const std::string& path) const
{
    const CDriveSource named = DriveSource::Named(path);
    struct stat wanted {};
    // An NBD URI names no file, so it skips stat and is compared as text below. Another path that
    // cannot be examined has no position.
    if (named.kind != SourceKind::NbdUri && ::stat(path.c_str(), &wanted) != 0)
        return std::nullopt;
    const auto isWanted = [&wanted, &named](const CDriveSource& source) {
        // A source that covers part of a device, such as a partition inside an image, does not
        // stand for the path as a whole.
        if (source.firstByte != 0 || source.lengthBytes != 0 || (source.kind == SourceKind::NbdUri) != (named.kind == SourceKind::NbdUri))
            return false;
        if (named.kind == SourceKind::NbdUri)
            return source.path == named.path;
        struct stat info {};
        if (::stat(source.path.c_str(), &info) != 0)
            return false;
        // Block devices are compared by device number, so a link or second node for the same disk
        // matches. Other files are compared by file system and inode, which also sees through
        // links.
        if (S_ISBLK(wanted.st_mode))
            return S_ISBLK(info.st_mode) && info.st_rdev == wanted.st_rdev;
        return !S_ISBLK(info.st_mode) && info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino;
    };
    // Hard-disk positions are searched first, so a disk that also holds a letter is found by its
    // physical position. This loop needs no probe; the one over the letters may.
    for (int n = 0; n < kPhysicalPositionCount; ++n)
        if (const CDisk* disk = DiskAt(n); disk && isWanted(disk->source))
            return n;
    // Letters are numbered after the physical positions: C, index 2, gives kPhysicalPositionCount
    // + 2.
    for (int n = 0; n < kLetterCount; ++n)
        if (const CVolume* volume = VolumeAt(n); volume && isWanted(volume->source))
            return kPhysicalPositionCount + n;
    return std::nullopt;
}

const CDisk* CDriveSnapshot::DiskAt(int physicalIndex) const
{
    // Physical positions come straight from m_settled, so no probe is started here. The pointer
    // refers into the snapshot and must not outlive it.
    if (physicalIndex < 0 || physicalIndex >= kPhysicalPositionCount || !m_settled.disks[physicalIndex])
        return nullptr;
    return &*m_settled.disks[physicalIndex];
}

const CVolume* CDriveSnapshot::VolumeAt(int letterIndex) const
{
    // Finds the volume with as few probes as it can: settled letters need none, a whole disk's
    // letter needs just the disks before it, and other letters need the full layout. The pointer
    // refers into the snapshot and must not outlive it.
    if (letterIndex < 0 || letterIndex >= kLetterCount)
        return nullptr;
    if (IsSettled(letterIndex))
        return m_settled.letters[letterIndex] ? &*m_settled.letters[letterIndex] : nullptr;
    // The letter of a whole disk is final once the disks before it are probed: a disk probed
    // later can only take a letter after it.
    for (std::size_t probed = 0; probed < m_probed.size(); ++probed) {
        const CDriveLayout& layout = LayoutWithProbed(probed);
        const std::optional<CVolume>& volume = layout.letters[letterIndex];
        // An empty letter, or one held by another kind, may still change hands when a further disk
        // is probed.
        if (!volume || volume->kind != VolumeKind::HostWholeDisk)
            continue;
        const auto disk = std::find_if(m_scan.hardDisks.begin(), m_scan.hardDisks.end(),
                                       [&](const CScannedDisk& d) { return d.kernelName == volume->kernelName; });
        // Final if the letter's disk comes before the next one to probe. With m_probed {1, 3}, a
        // letter of disk 0 is final at once, and one of disk 1 or 2 after probing disk 1. A name
        // not found gives the list's size, which fails the test.
        if (static_cast<std::size_t>(disk - m_scan.hardDisks.begin()) < m_probed[probed])
            return &*volume;
    }
    const CDriveLayout& layout = Layout();
    return layout.letters[letterIndex] ? &*layout.letters[letterIndex] : nullptr;
}

// The bytes of a drive, read as the probes ask for them. Sizing the drive reads nothing.
CQueryResult<std::shared_ptr<CDriveBytes>> CDriveSnapshot::BytesOf(const CDriveSource& source) const
{
    // Kept per source, so the table, file system and boot sector probes of one drive work on the
    // same CDriveBytes.
    return m_bytes->Get(source, [&]() -> CQueryResult<std::shared_ptr<CDriveBytes>> {
        const auto device = CSectorDevice::Open(source, DeviceAccess::Query);
        // The failure is kept as well: a drive that could not be opened stays unreadable for this
        // snapshot.
        if (!device)
            return CQueryError{device.Error().errorNumber, source.firstByte, source.path + ": size"};
        // The read function holds its own copies of the reader and the source, because the bytes
        // are kept after the caller's reference is gone.
        return std::make_shared<CDriveBytes>(
            source, (*device)->SizeBytes(), (*device)->LogicalBlockSize(),
            [reader = m_reader, source](std::uint64_t offset, std::span<std::uint8_t> buffer) {
                return reader->Read(source, offset, buffer);
            });
    });
}

CQueryResult<std::vector<BlkidProbe::CTableEntry>> CDriveSnapshot::TableOf(const CDriveSource& disk) const
{
    // The nested BytesOf waits on m_bytes, a different COnce, so the two do not block each other.
    // FileSystemOf and BootSectorCountsOf are built the same way.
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
    // If the numbers cannot be read, the node path alone decides.
    const bool numbered = std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) == 2;
    const std::string node = Sysfs::DevicePath(kernelName);
    std::optional<Sysfs::CMountEntry> found;
    for (const Sysfs::CMountEntry& entry : m_mounts) {
        if (!((numbered && entry.major == major && entry.minor == minor) || entry.source == node))
            continue;
        // Another root means the mount shows just a part of the file system, such as a bind mount
        // of a folder. The first of those is kept in case no full mount follows.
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

CQueryResult<CPartitionInfo> CDriveSnapshot::PartitionInfo(int letterIndex) const
{
    const CVolume* volume = VolumeAt(letterIndex);
    if (!volume)
        return NoDrive();
    // A GPT type is settled with the help of the file system found on the volume, so calling this
    // may read the drive. MBR entries carry their type byte and do not need it.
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
        // The three values are required together; without one of them the partition's place cannot
        // be told.
        if (!start || !size || !number)
            return CQueryError{ENOENT, 0, dir + ": partition start and size"};
        // sysfs gives start and size in 512-byte units even on disks with larger sectors: start
        // 2048 is byte 1048576.
        info.startBytes = *start * 512;
        info.lengthBytes = *size * 512;
        info.number = static_cast<std::uint32_t>(*number);
        // The table lies on the whole disk, so that is probed, not the partition. Its answer is
        // shared by the partitions of the disk.
        const auto table = TableOf(CDriveSource{Sysfs::DevicePath(volume->diskKernelName), 0, 0});
        if (!table)
            return info;  // the disk cannot be read: the type stays unknown (0xFF)
        for (const BlkidProbe::CTableEntry& entry : *table) {
            // If no entry has the partition's number, bootable and type keep their defaults while
            // the place from sysfs is still returned.
            if (entry.number != static_cast<int>(info.number))
                continue;
            info.bootable = entry.bootable;
            info.type = entry.gpt ? gptType(entry) : entry.mbrType;
        }
        return info;
    }
    case VolumeKind::ImagePartition:
        // An image partition is unknown to sysfs; its facts come from the table entry stored with
        // the volume.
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
        // A given length is used as it stands; with 0 the device is opened and asked for its size.
        if (volume->source.lengthBytes) {
            info.lengthBytes = volume->source.lengthBytes;
        } else {
            const auto device = CSectorDevice::Open(volume->source, DeviceAccess::Query);
            if (!device)
                return CQueryError{device.Error().errorNumber, 0, volume->source.path + ": size"};
            info.lengthBytes = (*device)->SizeBytes();
        }
        // An empty drive is refused before the probe, which would find nothing to read.
        if (info.lengthBytes == 0)
            return CQueryError{0, 0, volume->source.path + ": empty"};
        const auto fs = FileSystemOf(volume->source);
        info.type = FileSystemTypes::PartitionTypeForFileSystem(fs ? fs->type : "", fs ? fs->version : "");
        // When the probe fails, a mounted volume can still be typed by what the kernel mounted: an
        // ntfs3 mount is looked up as ntfs with an empty version.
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
    // Volumes from images are not looked up in the host's mounts.
    const bool hostVolume = volume->kind != VolumeKind::ImagePartition && volume->kind != VolumeKind::ImageVolume;
    const auto mount = hostVolume ? MountOf(volume->kernelName) : std::nullopt;
    std::string type = fs ? fs->type : std::string();
    // The probe's answer comes first; the mount's type fills in when there is none, for instance
    // when the device may not be read.
    if (type.empty() && mount)
        type = NormalisedMountType(mount->fileSystemType);
    if (type.empty())
        return fs.Error();

    CVolumeInfo info;
    info.fileSystemName = FileSystemTypes::DisplayName(type, fs ? fs->version : "");
    // Label and serial come from the probe alone; a volume known just through its mount keeps
    // their defaults.
    if (fs) {
        info.label = fs->label;
        info.serial = FileSystemTypes::SerialFromUuid(fs->type, fs->uuid);
    }
    // For a type without traits, the flags and the name length keep their defaults.
    if (const auto traits = FileSystemTypes::TraitsOf(type)) {
        info.fileSystemFlags = traits->flags;
        info.maxComponentLength = traits->maxComponentLength;
    }
    if (mount) {
        struct statvfs stats {};
        // The mounted file system's own limit replaces the table's value. If the call fails or
        // reports 0, the earlier value stays.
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
        // Of the virtual kinds, ram and zram live in memory; md and dm- report as fixed.
        return StartsWith(volume->kernelName, "ram") || StartsWith(volume->kernelName, "zram") ? kDriveRamDisk
                                                                                               : kDriveFixed;
    default:
        // Tested before removable, so a remote volume that is also marked removable reports as
        // remote.
        if (volume->remote)
            return kDriveRemote;
        return volume->removable ? kDriveRemovable : kDriveFixed;
    }
}
