#include "platform/DriveMap.h"

#include "platform/BootSector.h"
#include "platform/DriveOrder.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystemTypes.h"
#include "platform/ResolvedPath.h"
#include "platform/SectorDevice.h"
#include "platform/Sysfs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int kFloppyPositions = 2;
constexpr int kHardDisks = CDriveMap::kPhysicalPositions - CDriveMap::kFirstHardDisk;
constexpr int kFirstVolumeLetter = 2;  // C
// Past this age the map is rebuilt even when /proc/partitions has not changed, so that a file
// system made on a disk without partitions is seen at the next refresh.
constexpr auto kMaxSnapshotAge = std::chrono::seconds(2);
// Bytes read to find a FAT or NTFS boot sector.
constexpr std::size_t kBootSectorBytes = 4096;

// ---------------------------------------------------------------------------------------------
// Floppy images

struct CFloppyFormat
{
    std::uint64_t sizeBytes;
    std::uint32_t cylinders;
    std::uint32_t heads;
    std::uint32_t sectorsPerTrack;
};

constexpr std::array<CFloppyFormat, 8> kFloppyFormats{{
    {163840, 40, 1, 8},     // 160 KiB, 5.25" single-sided
    {184320, 40, 1, 9},     // 180 KiB
    {327680, 40, 2, 8},     // 320 KiB
    {368640, 40, 2, 9},     // 360 KiB
    {737280, 80, 2, 9},     // 720 KiB, 3.5" DD
    {1228800, 80, 2, 15},   // 1.2 MiB, 5.25" HD
    {1474560, 80, 2, 18},   // 1.44 MiB, 3.5" HD
    {2949120, 80, 2, 36},   // 2.88 MiB, 3.5" ED
}};

const CFloppyFormat* FloppyFormatOfSize(std::uint64_t sizeBytes)
{
    for (const CFloppyFormat& format : kFloppyFormats)
        if (format.sizeBytes == sizeBytes)
            return &format;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// libblkid

CFileDescriptor OpenForProbe(const std::string& path)
{
    return CFileDescriptor::Open(path, O_RDONLY | O_NONBLOCK);
}

// One probe over a window of an open descriptor; frees both.
class CProbe
{
public:
    explicit CProbe(const CDriveSource& source)
    {
        m_fd = OpenForProbe(source.path);
        if (!m_fd)
            return;
        m_probe = blkid_new_probe();
        if (m_probe && blkid_probe_set_device(m_probe, m_fd.Get(), static_cast<blkid_loff_t>(source.firstByte),
                                              static_cast<blkid_loff_t>(source.lengthBytes)) != 0) {
            blkid_free_probe(m_probe);
            m_probe = nullptr;
        }
    }
    ~CProbe()
    {
        if (m_probe)
            blkid_free_probe(m_probe);
    }
    CProbe(const CProbe&) = delete;
    CProbe& operator=(const CProbe&) = delete;

    blkid_probe Get() const { return m_probe; }

    std::string Value(const char* name) const
    {
        const char* data = nullptr;
        std::size_t length = 0;
        if (blkid_probe_lookup_value(m_probe, name, &data, &length) != 0 || !data)
            return {};
        std::string value(data, length);
        while (!value.empty() && value.back() == '\0')
            value.pop_back();
        return value;
    }

private:
    CFileDescriptor m_fd;
    blkid_probe m_probe = nullptr;
};

struct CFileSystemProbe
{
    std::string type;     // libblkid TYPE: "ntfs", "vfat", "ext4" ...
    std::string version;  // "FAT16" ...
    std::string label;
    std::string uuid;
    std::string usage;    // "filesystem", "raid", "crypto", "other"
};

std::optional<CFileSystemProbe> ProbeFileSystem(const CDriveSource& source)
{
    CProbe probe(source);
    if (!probe.Get())
        return std::nullopt;
    blkid_probe_enable_partitions(probe.Get(), 0);
    blkid_probe_enable_superblocks(probe.Get(), 1);
    blkid_probe_set_superblocks_flags(probe.Get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                       BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION |
                                                       BLKID_SUBLKS_USAGE);
    int outcome = blkid_do_safeprobe(probe.Get());
    if (outcome == -2) {
        // Several signatures (left over by an earlier format): the first one found wins, as
        // the mount tools do with an explicit type.
        blkid_reset_probe(probe.Get());
        outcome = blkid_do_probe(probe.Get());
    }
    if (outcome != 0)
        return std::nullopt;
    CFileSystemProbe result;
    result.type = probe.Value("TYPE");
    if (result.type.empty())
        return std::nullopt;
    result.version = probe.Value("VERSION");
    result.label = probe.Value("LABEL");
    result.uuid = probe.Value("UUID");
    result.usage = probe.Value("USAGE");
    return result;
}

struct CTableEntry
{
    int number = 0;
    std::uint64_t startBytes = 0;
    std::uint64_t lengthBytes = 0;
    std::uint8_t mbrType = 0;
    std::string typeGuid;      // GPT entries
    bool gpt = false;
    bool extended = false;
    bool bootable = false;
};

// The partition table of a whole disk or image, or nothing when it has none.
std::optional<std::vector<CTableEntry>> ProbePartitionTable(const CDriveSource& source)
{
    CProbe probe(source);
    if (!probe.Get())
        return std::nullopt;
    blkid_probe_enable_superblocks(probe.Get(), 0);
    blkid_probe_enable_partitions(probe.Get(), 1);
    blkid_partlist list = blkid_probe_get_partitions(probe.Get());
    if (!list)
        return std::nullopt;
    const int count = blkid_partlist_numof_partitions(list);
    if (count <= 0)
        return std::nullopt;
    std::vector<CTableEntry> entries;
    for (int n = 0; n < count; ++n) {
        blkid_partition partition = blkid_partlist_get_partition(list, n);
        if (!partition)
            continue;
        CTableEntry entry;
        entry.number = blkid_partition_get_partno(partition);
        // libblkid counts in 512-byte units whatever the sector size.
        entry.startBytes = static_cast<std::uint64_t>(blkid_partition_get_start(partition)) * 512;
        entry.lengthBytes = static_cast<std::uint64_t>(blkid_partition_get_size(partition)) * 512;
        entry.extended = blkid_partition_is_extended(partition) != 0;
        const blkid_parttable table = blkid_partition_get_table(partition);
        const char* tableType = table ? blkid_parttable_get_type(table) : nullptr;
        entry.gpt = tableType && std::strcmp(tableType, "gpt") == 0;
        const unsigned long long flags = blkid_partition_get_flags(partition);
        if (entry.gpt) {
            const char* guid = blkid_partition_get_type_string(partition);
            entry.typeGuid = guid ? guid : "";
            entry.bootable = (flags & (1ull << 2)) != 0;  // legacy BIOS bootable attribute
        } else {
            entry.mbrType = static_cast<std::uint8_t>(blkid_partition_get_type(partition));
            entry.bootable = (flags & 0x80) != 0;        // MBR boot indicator
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const CTableEntry& a, const CTableEntry& b) { return a.number < b.number; });
    return entries;
}

// ---------------------------------------------------------------------------------------------
// The attached images and devices

enum class AttachedKind { Floppy, Partitioned, Bare };

struct CAttached
{
    std::string path;          // as given
    AttachedKind kind = AttachedKind::Bare;
    bool blockDevice = false;
    std::string kernelName;    // of a block device, for its counters and drive type
    std::uint64_t device = 0;  // st_dev and st_ino of a file, st_rdev of a device: identity
    std::uint64_t inode = 0;
    std::uint64_t sizeBytes = 0;
    std::int64_t mtimeNs = 0;
    bool available = true;     // false once the file cannot be opened any more
    std::vector<CTableEntry> partitions;  // Partitioned: the table, extended containers included
};

std::string KernelNameOfDevice(dev_t rdev)
{
    return ResolvedPath::LeafOf("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)))
        .value_or(std::string());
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

// Reads the table of an attached path again and decides what it is. Floppy images keep their
// place; the others become partitioned or bare by their content.
void ClassifyAttached(CAttached& attached, bool floppySlotFree)
{
    attached.partitions.clear();
    if (!attached.blockDevice && FloppyFormatOfSize(attached.sizeBytes) &&
        (attached.kind == AttachedKind::Floppy || floppySlotFree)) {
        attached.kind = AttachedKind::Floppy;
        return;
    }
    const auto table = ProbePartitionTable(CDriveSource{attached.path, 0, 0});
    if (table) {
        for (CTableEntry entry : *table) {
            if (entry.startBytes >= attached.sizeBytes)
                continue;
            // A partition reaching past the end of a truncated image is cut at the end.
            entry.lengthBytes = std::min(entry.lengthBytes, attached.sizeBytes - entry.startBytes);
            attached.partitions.push_back(entry);
        }
    }
    const bool hasVolume = std::any_of(attached.partitions.begin(), attached.partitions.end(),
                                       [](const CTableEntry& e) { return !e.extended; });
    attached.kind = hasVolume ? AttachedKind::Partitioned : AttachedKind::Bare;
    if (!hasVolume)
        attached.partitions.clear();
}

// ---------------------------------------------------------------------------------------------
// The snapshot of the 36 positions

enum class DiskKind { FloppyDevice, FloppyImage, HostDisk, Image };

struct CDisk
{
    DiskKind kind = DiskKind::HostDisk;
    CDriveSource source;
    std::string kernelName;    // host devices and attached block devices
    std::string displayPath;
    int attachedIndex = -1;         // images: index in the attached list
};

enum class VolumeKind {
    Floppy,          // letters A and B, over the floppy drive or image
    HostPartition,   // a partition node of a hard disk
    HostWholeDisk,   // a file system on a whole hard disk
    CdDrive,
    VirtualVolume,   // md, dm, ram, zram
    ImagePartition,  // a byte range of an attached image or device
    ImageVolume,     // an attached bare volume
};

struct CVolume
{
    VolumeKind kind = VolumeKind::HostPartition;
    CDriveSource source;
    std::string kernelName;       // host volumes, attached block devices
    std::string diskKernelName;   // HostPartition: its whole disk
    std::string displayPath;
    bool removable = false;       // Floppy: always
    bool remote = false;          // attached network block device
    CTableEntry entry;            // ImagePartition: its table entry
};

struct CSnapshot
{
    std::array<std::optional<CDisk>, CDriveMap::kPhysicalPositions> disks;
    std::array<std::optional<CVolume>, CDriveMap::kLogicalPositions> letters;
    std::uint32_t mask = 0;
};

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool IsAtaDisk(const std::string& name)
{
    if (StartsWith(name, "hd"))
        return true;
    const std::optional<std::string> device = ResolvedPath::Of("/sys/block/" + name + "/device");
    return device && device->find("/ata") != std::string::npos;
}

// Whether /sys/block/NAME is a hard disk of the map.
bool IsHostHardDisk(const std::string& name)
{
    if (DriveOrder::HardDiskGroup(name) < 0)
        return false;
    const std::string dir = "/sys/block/" + name;
    if (StartsWith(name, "mmcblk") &&
        (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos))
        return false;
    if (Sysfs::ReadNumber(dir + "/hidden").value_or(0) != 0)
        return false;
    if (StartsWith(name, "loop"))
        return Sysfs::Exists(dir + "/loop/backing_file");
    return true;
}

bool IsVirtualVolumeName(const std::string& name)
{
    return StartsWith(name, "md") || StartsWith(name, "dm-") || StartsWith(name, "ram") ||
           StartsWith(name, "zram");
}

struct CHostPartition
{
    std::string name;
    int number = 0;
};

// The partitions of a host disk from sysfs, by number, extended-partition containers left out:
// the kernel gives those a node of max(2, sector size / 512) units, a size no volume has.
std::vector<CHostPartition> HostPartitionsOf(const std::string& disk)
{
    const std::string dir = "/sys/block/" + disk;
    const std::uint64_t blockSize = Sysfs::ReadNumber(dir + "/queue/logical_block_size").value_or(512);
    const std::uint64_t containerSectors = std::max<std::uint64_t>(2, blockSize / 512);
    std::vector<CHostPartition> partitions;
    for (const std::string& name : Sysfs::ListDirectory(dir)) {
        const auto number = Sysfs::ReadNumber(dir + "/" + name + "/partition");
        if (!number)
            continue;
        const std::uint64_t size = Sysfs::ReadNumber(dir + "/" + name + "/size").value_or(0);
        if (*number <= 4 && size <= containerSectors)
            continue;
        partitions.push_back(CHostPartition{name, static_cast<int>(*number)});
    }
    std::sort(partitions.begin(), partitions.end(),
              [](const CHostPartition& a, const CHostPartition& b) { return a.number < b.number; });
    return partitions;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> DeviceNumbersOf(const std::string& kernelName)
{
    const auto text = Sysfs::ReadText(Sysfs::ClassBlockDir(kernelName) + "/dev", 64);
    if (!text)
        return std::nullopt;
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(text->c_str(), "%u:%u", &major, &minor) != 2)
        return std::nullopt;
    return std::make_pair(major, minor);
}

// The mount of a device, by its numbers or its node; the whole file system (root "/") first.
std::optional<Sysfs::CMountEntry> MountOf(const std::string& kernelName)
{
    if (kernelName.empty())
        return std::nullopt;
    const auto numbers = DeviceNumbersOf(kernelName);
    const std::string node = Sysfs::DevicePath(kernelName);
    std::optional<Sysfs::CMountEntry> found;
    for (Sysfs::CMountEntry& entry : Sysfs::ReadMountInfo()) {
        const bool same = (numbers && entry.major == numbers->first && entry.minor == numbers->second) ||
                          entry.source == node;
        if (!same)
            continue;
        if (entry.root == "/")
            return std::move(entry);
        if (!found)
            found = std::move(entry);
    }
    return found;
}

bool HasWholeDiskFileSystem(const std::string& name)
{
    if (MountOf(name))
        return true;
    const auto probe = ProbeFileSystem(CDriveSource{Sysfs::DevicePath(name), 0, 0});
    return probe && probe->usage == "filesystem";
}

class CSnapshotBuilder
{
public:
    explicit CSnapshotBuilder(const std::vector<CAttached>& attached) : m_attached(attached) {}

    CSnapshot Build()
    {
        std::vector<std::string> floppies;
        std::vector<std::string> disks;
        std::vector<std::string> cds;
        std::vector<std::string> virtuals;
        for (const std::string& name : Sysfs::ListDirectory("/sys/block")) {
            if (name == "fd0" || name == "fd1")
                floppies.push_back(name);
            else if (StartsWith(name, "sr"))
                cds.push_back(name);
            else if (IsVirtualVolumeName(name)) {
                if (Sysfs::ReadNumber("/sys/block/" + name + "/size").value_or(0) > 0)
                    virtuals.push_back(name);
            } else if (IsHostHardDisk(name))
                disks.push_back(name);
        }
        std::sort(cds.begin(), cds.end(), Sysfs::NaturalLess);
        DriveOrder::SortVirtualVolumes(virtuals);
        SortHardDisks(disks);

        PlaceFloppies(floppies);
        PlaceHardDisks(disks);
        LetterHardDiskPartitions();
        LetterWholeDiskFileSystems();
        for (const std::string& name : cds)
            AddHostVolume(VolumeKind::CdDrive, name, {});
        for (const std::string& name : virtuals)
            AddHostVolume(VolumeKind::VirtualVolume, name, {});
        LetterAttachedVolumes();
        return std::move(m_snapshot);
    }

private:
    static void SortHardDisks(std::vector<std::string>& disks)
    {
        std::vector<DriveOrder::CDiskName> named;
        for (const std::string& name : disks)
            named.push_back(DriveOrder::CDiskName{name, IsAtaDisk(name)});
        DriveOrder::SortHardDisks(named);
        disks.clear();
        for (DriveOrder::CDiskName& disk : named)
            disks.push_back(std::move(disk.kernelName));
    }

    void PlaceFloppies(const std::vector<std::string>& floppies)
    {
        for (const std::string& name : floppies) {
            const int position = name == "fd0" ? 0 : 1;
            CDisk disk;
            disk.kind = DiskKind::FloppyDevice;
            disk.kernelName = name;
            disk.source.path = Sysfs::DevicePath(name);
            disk.displayPath = disk.source.path;
            m_snapshot.disks[position] = disk;
        }
        for (const CAttached& attached : m_attached) {
            if (!attached.available || attached.kind != AttachedKind::Floppy)
                continue;
            for (int position = 0; position < kFloppyPositions; ++position) {
                if (m_snapshot.disks[position])
                    continue;
                CDisk disk;
                disk.kind = DiskKind::FloppyImage;
                disk.source.path = attached.path;
                disk.displayPath = attached.path;
                m_snapshot.disks[position] = disk;
                break;
            }
        }
        for (int position = 0; position < kFloppyPositions; ++position) {
            const auto& disk = m_snapshot.disks[position];
            if (!disk)
                continue;
            CVolume volume;
            volume.kind = VolumeKind::Floppy;
            volume.source = disk->source;
            volume.kernelName = disk->kernelName;
            volume.displayPath = disk->displayPath;
            volume.removable = true;
            SetLetter(position, std::move(volume));
        }
    }

    void PlaceHardDisks(const std::vector<std::string>& disks)
    {
        int position = CDriveMap::kFirstHardDisk;
        for (const std::string& name : disks) {
            if (position >= CDriveMap::kPhysicalPositions)
                return;
            CDisk disk;
            disk.kind = DiskKind::HostDisk;
            disk.kernelName = name;
            disk.source.path = Sysfs::DevicePath(name);
            disk.displayPath = disk.source.path;
            m_snapshot.disks[position++] = disk;
        }
        for (std::size_t n = 0; n < m_attached.size(); ++n) {
            const CAttached& attached = m_attached[n];
            if (!attached.available || attached.kind != AttachedKind::Partitioned)
                continue;
            if (position >= CDriveMap::kPhysicalPositions)
                return;
            CDisk disk;
            disk.kind = DiskKind::Image;
            disk.kernelName = attached.kernelName;
            disk.source.path = attached.path;
            disk.displayPath = attached.path;
            disk.attachedIndex = static_cast<int>(n);
            m_imageDiskOf[n] = true;
            m_snapshot.disks[position++] = disk;
        }
    }

    void LetterHardDiskPartitions()
    {
        for (int position = CDriveMap::kFirstHardDisk; position < CDriveMap::kPhysicalPositions; ++position) {
            const auto& disk = m_snapshot.disks[position];
            if (!disk)
                continue;
            if (disk->kind == DiskKind::HostDisk) {
                for (const CHostPartition& partition : HostPartitionsOf(disk->kernelName))
                    AddHostVolume(VolumeKind::HostPartition, partition.name, disk->kernelName);
            } else {
                AddImagePartitions(m_attached[static_cast<std::size_t>(disk->attachedIndex)]);
            }
        }
    }

    void LetterWholeDiskFileSystems()
    {
        for (int position = CDriveMap::kFirstHardDisk; position < CDriveMap::kPhysicalPositions; ++position) {
            const auto& disk = m_snapshot.disks[position];
            if (!disk || disk->kind != DiskKind::HostDisk)
                continue;
            if (!HostPartitionsOf(disk->kernelName).empty())
                continue;
            if (HasWholeDiskFileSystem(disk->kernelName))
                AddHostVolume(VolumeKind::HostWholeDisk, disk->kernelName, {});
        }
    }

    void LetterAttachedVolumes()
    {
        for (std::size_t n = 0; n < m_attached.size(); ++n) {
            const CAttached& attached = m_attached[n];
            if (!attached.available)
                continue;
            if (attached.kind == AttachedKind::Partitioned && !m_imageDiskOf[n]) {
                AddImagePartitions(attached);
            } else if (attached.kind == AttachedKind::Bare) {
                CVolume volume;
                volume.kind = VolumeKind::ImageVolume;
                volume.source.path = attached.path;
                volume.kernelName = attached.kernelName;
                volume.displayPath = attached.path;
                MarkAttachedDevice(volume, attached);
                AddLetter(std::move(volume));
            }
        }
    }

    void AddImagePartitions(const CAttached& attached)
    {
        for (const CTableEntry& entry : attached.partitions) {
            if (entry.extended)
                continue;
            CVolume volume;
            volume.kind = VolumeKind::ImagePartition;
            volume.source = CDriveSource{attached.path, entry.startBytes, entry.lengthBytes};
            volume.displayPath = attached.path + " (partition " + std::to_string(entry.number) + ")";
            volume.entry = entry;
            MarkAttachedDevice(volume, attached);
            AddLetter(std::move(volume));
        }
    }

    static void MarkAttachedDevice(CVolume& volume, const CAttached& attached)
    {
        if (attached.kernelName.empty())
            return;
        volume.removable =
            Sysfs::ReadNumber("/sys/block/" + attached.kernelName + "/removable").value_or(0) == 1;
        volume.remote = StartsWith(attached.kernelName, "nbd") || StartsWith(attached.kernelName, "rbd");
    }

    void AddHostVolume(VolumeKind kind, const std::string& name, const std::string& disk)
    {
        CVolume volume;
        volume.kind = kind;
        volume.kernelName = name;
        volume.diskKernelName = disk;
        volume.source.path = Sysfs::DevicePath(name);
        volume.displayPath = volume.source.path;
        const std::string removableOf = disk.empty() ? name : disk;
        volume.removable =
            Sysfs::ReadNumber("/sys/block/" + removableOf + "/removable").value_or(0) == 1;
        AddLetter(std::move(volume));
    }

    void AddLetter(CVolume volume)
    {
        if (m_nextLetter < CDriveMap::kLogicalPositions)
            SetLetter(m_nextLetter++, std::move(volume));
    }

    void SetLetter(int letter, CVolume volume)
    {
        m_snapshot.letters[letter] = std::move(volume);
        m_snapshot.mask |= 1u << letter;
    }

    const std::vector<CAttached>& m_attached;
    std::vector<bool> m_imageDiskOf = std::vector<bool>(m_attached.size(), false);
    CSnapshot m_snapshot;
    int m_nextLetter = kFirstVolumeLetter;
};

// ---------------------------------------------------------------------------------------------
// The shared state

// What changes when a disk or partition comes or goes, changes size, or gets new media or a new
// backing file: /proc/partitions, and the sequence number the kernel gives each whole disk at
// every attach and media change (a loop device reused at once has the same name and size).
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

class CDriveMapState
{
public:
    static CDriveMapState& Instance()
    {
        static CDriveMapState state;
        return state;
    }

    std::shared_ptr<const CSnapshot> Current()
    {
        std::lock_guard lock(m_mutex);
        std::string signature = MachineSignature();
        for (CAttached& attached : m_attached)
            signature += RevalidateAttached(attached);
        const auto now = std::chrono::steady_clock::now();
        if (!m_snapshot || signature != m_signature || now - m_builtAt > kMaxSnapshotAge) {
            m_snapshot = std::make_shared<const CSnapshot>(CSnapshotBuilder(m_attached).Build());
            m_signature = std::move(signature);
            m_builtAt = now;
        }
        return m_snapshot;
    }

    std::vector<std::string> Attach(const std::vector<std::string>& paths)
    {
        std::vector<std::string> errors;
        std::lock_guard lock(m_mutex);
        for (const std::string& path : paths)
            if (auto error = AttachOne(path))
                errors.push_back(path + ": " + *error);
        m_snapshot.reset();
        return errors;
    }

    void DetachAll()
    {
        std::lock_guard lock(m_mutex);
        m_attached.clear();
        m_snapshot.reset();
    }

private:
    // The part of the signature that an attached path contributes. A path that now names
    // another file or device, or a file whose size or time changed, is read and classified
    // again; one that is gone or empty leaves the map until it comes back.
    std::string RevalidateAttached(CAttached& attached)
    {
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
            ClassifyAttached(attached, attached.kind == AttachedKind::Floppy);
        }
        attached.available = available;
        return "\n" + attached.path + ":" + std::to_string(available) + ":" + std::to_string(device) + ":" +
               std::to_string(inode) + ":" + std::to_string(size) + ":" + std::to_string(mtime);
    }

    // Nothing on success (including a path already in the map), else the reason.
    std::optional<std::string> AttachOne(const std::string& path)
    {
        struct stat node {};
        if (::stat(path.c_str(), &node) != 0)
            return std::string(std::strerror(errno));
        // A device the map lists already needs no open, and may well refuse one.
        if (S_ISBLK(node.st_mode) && IsInHostMap(KernelNameOfDevice(node.st_rdev)))
            return std::nullopt;
        const CFileDescriptor fd = OpenForProbe(path);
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
        ClassifyAttached(attached, FloppySlotFree());
        m_attached.push_back(std::move(attached));
        return std::nullopt;
    }

    // Whether the machine's own enumeration already lists a block device (disk, partition of a
    // disk, floppy, CD, md/dm volume).
    static bool IsInHostMap(const std::string& kernelName)
    {
        if (kernelName.empty())
            return false;
        if (kernelName == "fd0" || kernelName == "fd1" || StartsWith(kernelName, "sr") ||
            IsVirtualVolumeName(kernelName))
            return Sysfs::Exists("/sys/block/" + kernelName);
        if (Sysfs::Exists("/sys/block/" + kernelName))
            return IsHostHardDisk(kernelName);
        const std::optional<std::string> parent = ResolvedPath::LeafOf(Sysfs::ClassBlockDir(kernelName) + "/..");
        if (!parent)
            return false;
        return Sysfs::Exists(Sysfs::ClassBlockDir(kernelName) + "/partition") && IsHostHardDisk(*parent);
    }

    bool FloppySlotFree() const
    {
        int taken = (Sysfs::Exists("/sys/block/fd0") ? 1 : 0) + (Sysfs::Exists("/sys/block/fd1") ? 1 : 0);
        for (const CAttached& attached : m_attached)
            if (attached.kind == AttachedKind::Floppy)
                ++taken;
        return taken < kFloppyPositions;
    }

    std::mutex m_mutex;
    std::vector<CAttached> m_attached;
    std::shared_ptr<const CSnapshot> m_snapshot;
    std::string m_signature;
    std::chrono::steady_clock::time_point m_builtAt;
};

std::optional<CDisk> DiskAt(int physicalIndex)
{
    if (physicalIndex < 0 || physicalIndex >= CDriveMap::kPhysicalPositions)
        return std::nullopt;
    return CDriveMapState::Instance().Current()->disks[physicalIndex];
}

std::optional<CVolume> VolumeAt(int letterIndex)
{
    if (letterIndex < 0 || letterIndex >= CDriveMap::kLogicalPositions)
        return std::nullopt;
    return CDriveMapState::Instance().Current()->letters[letterIndex];
}

// ---------------------------------------------------------------------------------------------
// Query helpers

std::optional<CDiskPerformance> PerformanceOf(const std::string& kernelName)
{
    if (kernelName.empty())
        return std::nullopt;
    const auto text = Sysfs::ReadText(Sysfs::ClassBlockDir(kernelName) + "/stat", 1024);
    if (!text)
        return std::nullopt;
    const auto stat = Sysfs::ParseBlockStat(*text);
    if (!stat)
        return std::nullopt;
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

std::uint32_t Clamp32(std::uint64_t value, std::uint32_t limit)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, limit));
}

std::optional<CDiskGeometry> GeometryOfSize(std::uint64_t sizeBytes, std::uint32_t heads,
                                            std::uint32_t sectorsPerTrack, std::uint32_t bytesPerSector)
{
    if (sizeBytes == 0 || heads == 0 || sectorsPerTrack == 0 || bytesPerSector == 0)
        return std::nullopt;
    const std::uint64_t cylinderBytes =
        static_cast<std::uint64_t>(heads) * sectorsPerTrack * bytesPerSector;
    CDiskGeometry geometry;
    geometry.cylinders = (sizeBytes + cylinderBytes - 1) / cylinderBytes;
    geometry.tracksPerCylinder = heads;
    geometry.sectorsPerTrack = sectorsPerTrack;
    geometry.bytesPerSector = bytesPerSector;
    return geometry;
}

// Geometry of a block device node: HDIO_GETGEO heads and sectors where the driver has them.
std::optional<CDiskGeometry> DeviceGeometry(const std::string& path, bool floppy)
{
    constexpr std::uint32_t kHeadsWithoutChs = 64;
    constexpr std::uint32_t kSectorsWithoutChs = 32;
    const auto device = CSectorDevice::Open(CDriveSource{path, 0, 0}, DeviceAccess::Query);
    if (!device)
        return std::nullopt;
    std::uint32_t heads = kHeadsWithoutChs;
    std::uint32_t sectors = kSectorsWithoutChs;
    if (const CFileDescriptor fd = OpenForProbe(path)) {
        hd_geometry chs {};
        const bool answered = ::ioctl(fd.Get(), HDIO_GETGEO, &chs) == 0 && chs.heads > 0 && chs.sectors > 0;
        if (answered) {
            heads = chs.heads;
            sectors = chs.sectors;
        } else if (floppy) {
            return std::nullopt;  // no medium, or a format the driver does not know
        }
    } else if (floppy) {
        return std::nullopt;
    }
    return GeometryOfSize(device->SizeBytes(), heads, sectors, device->LogicalBlockSize());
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

std::optional<std::vector<std::uint8_t>> ReadBytes(CSectorDevice& device, std::uint64_t offset, std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    const IoResult result = device.Read(offset, bytes);
    if (!result.Complete())
        return std::nullopt;
    return bytes;
}

// Cluster counts from a FAT or NTFS boot sector; free clusters from the FAT32 FSInfo sector or
// by counting a FAT12/16 table, unknown for NTFS.
std::optional<CFreeSpace> FreeSpaceFromBootSector(CSectorDevice& device)
{
    if (device.SizeBytes() < 512)
        return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kBootSectorBytes, device.SizeBytes()));
    const auto sector = ReadBytes(device, 0, length);
    if (!sector)
        return std::nullopt;

    BootSector::CLayoutResult parsed = BootSector::ParseNtfs(*sector);
    if (std::holds_alternative<BootSector::CBootSectorError>(parsed) &&
        !std::get<BootSector::CBootSectorError>(parsed).corrupt)
        parsed = BootSector::ParseFat(*sector);
    const auto* layout = std::get_if<BootSector::CClusterLayout>(&parsed);
    if (!layout)
        return std::nullopt;

    CFreeSpace space;
    space.bytesPerSector = layout->bytesPerSector;
    space.sectorsPerCluster = layout->sectorsPerCluster;
    space.totalClusters = Clamp32(layout->totalClusters, 0xFFFFFFFFu);
    if (layout->fatKind == BootSector::FatKind::Fat32 && layout->fsInfoSector != 0) {
        if (const auto info = ReadBytes(device, std::uint64_t{layout->fsInfoSector} * layout->bytesPerSector, 512))
            if (const auto freeCount = BootSector::ParseFsInfoFreeCount(*info, layout->totalClusters))
                space.freeClusters = *freeCount;
    } else if (layout->fatKind && layout->fatKind != BootSector::FatKind::Fat32) {
        const std::uint64_t entries = layout->totalClusters + 2;
        const std::uint64_t tableBytes =
            *layout->fatKind == BootSector::FatKind::Fat12 ? (entries * 3 + 1) / 2 : entries * 2;
        if (tableBytes <= std::uint64_t{layout->sectorsPerFat} * layout->bytesPerSector)
            if (const auto fat = ReadBytes(device, layout->firstFatSector * layout->bytesPerSector,
                                           static_cast<std::size_t>(tableBytes)))
                if (const auto freeCount =
                        BootSector::CountFreeClusters(*fat, *layout->fatKind, layout->totalClusters))
                    space.freeClusters = *freeCount;
    }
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

std::uint64_t VolumeSize(const CVolume& volume)
{
    if (volume.source.lengthBytes)
        return volume.source.lengthBytes;
    const auto device = CSectorDevice::Open(volume.source, DeviceAccess::Query);
    return device ? device->SizeBytes() : 0;
}

}  // namespace

std::vector<std::string> CDriveMap::Attach(const std::vector<std::string>& paths)
{
    return CDriveMapState::Instance().Attach(paths);
}

void CDriveMap::DetachAll()
{
    CDriveMapState::Instance().DetachAll();
}

std::uint32_t CDriveMap::LogicalDriveMask()
{
    return CDriveMapState::Instance().Current()->mask;
}

std::optional<CDriveSource> CDriveMap::PhysicalSource(int physicalIndex)
{
    const auto disk = DiskAt(physicalIndex);
    if (!disk)
        return std::nullopt;
    return disk->source;
}

std::optional<CDriveSource> CDriveMap::LogicalSource(int letterIndex)
{
    const auto volume = VolumeAt(letterIndex);
    if (!volume)
        return std::nullopt;
    return volume->source;
}

std::string CDriveMap::PhysicalDisplayPath(int physicalIndex)
{
    const auto disk = DiskAt(physicalIndex);
    return disk ? disk->displayPath : std::string();
}

std::string CDriveMap::LogicalDisplayPath(int letterIndex)
{
    const auto volume = VolumeAt(letterIndex);
    return volume ? volume->displayPath : std::string();
}

std::optional<CDiskGeometry> CDriveMap::Geometry(int physicalIndex)
{
    const auto disk = DiskAt(physicalIndex);
    if (!disk)
        return std::nullopt;
    switch (disk->kind) {
    case DiskKind::FloppyImage: {
        const auto device = CSectorDevice::Open(disk->source, DeviceAccess::Query);
        const CFloppyFormat* format = device ? FloppyFormatOfSize(device->SizeBytes()) : nullptr;
        if (!format)
            return std::nullopt;
        return CDiskGeometry{format->cylinders, format->heads, format->sectorsPerTrack, 512};
    }
    case DiskKind::Image:
        if (disk->kernelName.empty()) {
            const auto device = CSectorDevice::Open(disk->source, DeviceAccess::Query);
            if (!device)
                return std::nullopt;
            return GeometryOfSize(device->SizeBytes(), 64, 32, device->LogicalBlockSize());
        }
        return DeviceGeometry(disk->source.path, false);
    case DiskKind::FloppyDevice:
        return DeviceGeometry(disk->source.path, true);
    case DiskKind::HostDisk:
        return DeviceGeometry(disk->source.path, false);
    }
    return std::nullopt;
}

std::optional<CDiskPerformance> CDriveMap::PhysicalPerformance(int physicalIndex)
{
    const auto disk = DiskAt(physicalIndex);
    if (!disk)
        return std::nullopt;
    return PerformanceOf(disk->kernelName);
}

std::optional<CDiskPerformance> CDriveMap::LogicalPerformance(int letterIndex)
{
    const auto volume = VolumeAt(letterIndex);
    if (!volume || volume->kind == VolumeKind::ImagePartition)
        return std::nullopt;
    return PerformanceOf(volume->kernelName);
}

std::optional<CPartitionInfo> CDriveMap::PartitionInfo(int letterIndex)
{
    const auto volume = VolumeAt(letterIndex);
    if (!volume)
        return std::nullopt;
    CPartitionInfo info;
    switch (volume->kind) {
    case VolumeKind::CdDrive:
        return std::nullopt;
    case VolumeKind::HostPartition: {
        const std::string dir = Sysfs::ClassBlockDir(volume->kernelName);
        const auto start = Sysfs::ReadNumber(dir + "/start");
        const auto size = Sysfs::ReadNumber(dir + "/size");
        const auto number = Sysfs::ReadNumber(dir + "/partition");
        if (!start || !size || !number)
            return std::nullopt;
        info.startBytes = *start * 512;
        info.lengthBytes = *size * 512;
        info.number = static_cast<std::uint32_t>(*number);
        const auto table = ProbePartitionTable(CDriveSource{Sysfs::DevicePath(volume->diskKernelName), 0, 0});
        if (!table)
            return info;  // the disk cannot be read: the type stays unknown (0xFF)
        for (const CTableEntry& entry : *table) {
            if (entry.number != static_cast<int>(info.number))
                continue;
            info.bootable = entry.bootable;
            if (entry.gpt) {
                const auto fs = ProbeFileSystem(volume->source);
                info.type = FileSystemTypes::PartitionTypeForGptGuid(entry.typeGuid, fs ? fs->type : "",
                                                                     fs ? fs->version : "");
            } else {
                info.type = entry.mbrType;
            }
        }
        return info;
    }
    case VolumeKind::ImagePartition: {
        info.startBytes = volume->entry.startBytes;
        info.lengthBytes = volume->entry.lengthBytes;
        info.number = static_cast<std::uint32_t>(volume->entry.number);
        info.bootable = volume->entry.bootable;
        if (volume->entry.gpt) {
            const auto fs = ProbeFileSystem(volume->source);
            info.type = FileSystemTypes::PartitionTypeForGptGuid(volume->entry.typeGuid, fs ? fs->type : "",
                                                                 fs ? fs->version : "");
        } else {
            info.type = volume->entry.mbrType;
        }
        return info;
    }
    case VolumeKind::Floppy:
    case VolumeKind::HostWholeDisk:
    case VolumeKind::VirtualVolume:
    case VolumeKind::ImageVolume: {
        info.lengthBytes = VolumeSize(*volume);
        if (info.lengthBytes == 0)
            return std::nullopt;
        const auto fs = ProbeFileSystem(volume->source);
        info.type = FileSystemTypes::PartitionTypeForFileSystem(fs ? fs->type : "", fs ? fs->version : "");
        if (!fs)
            if (const auto mount = MountOf(volume->kernelName))
                info.type = FileSystemTypes::PartitionTypeForFileSystem(NormalisedMountType(mount->fileSystemType), "");
        return info;
    }
    }
    return std::nullopt;
}

std::optional<CVolumeInfo> CDriveMap::VolumeInfo(int letterIndex)
{
    const auto volume = VolumeAt(letterIndex);
    if (!volume)
        return std::nullopt;
    const auto fs = ProbeFileSystem(volume->source);
    const bool hostVolume = volume->kind != VolumeKind::ImagePartition && volume->kind != VolumeKind::ImageVolume;
    const auto mount = hostVolume ? MountOf(volume->kernelName) : std::nullopt;
    std::string type = fs ? fs->type : std::string();
    if (type.empty() && mount)
        type = NormalisedMountType(mount->fileSystemType);
    if (type.empty())
        return std::nullopt;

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

std::optional<std::uint32_t> CDriveMap::DriveType(int letterIndex)
{
    const auto volume = VolumeAt(letterIndex);
    if (!volume)
        return std::nullopt;
    switch (volume->kind) {
    case VolumeKind::CdDrive:
        return kDriveCdRom;
    case VolumeKind::VirtualVolume:
        return StartsWith(volume->kernelName, "ram") || StartsWith(volume->kernelName, "zram")
                   ? kDriveRamDisk
                   : kDriveFixed;
    default:
        if (volume->remote)
            return kDriveRemote;
        return volume->removable ? kDriveRemovable : kDriveFixed;
    }
}

std::optional<CFreeSpace> CDriveMap::FreeSpace(int letterIndex)
{
    const auto volume = VolumeAt(letterIndex);
    if (!volume)
        return std::nullopt;
    const bool hostVolume = volume->kind != VolumeKind::ImagePartition && volume->kind != VolumeKind::ImageVolume;
    const auto query = CSectorDevice::Open(volume->source, DeviceAccess::Query);
    if (hostVolume) {
        if (const auto mount = MountOf(volume->kernelName))
            if (auto space = FreeSpaceFromStatvfs(mount->mountPoint, query ? query->LogicalBlockSize() : 512))
                return space;
    }
    if (const auto device = CSectorDevice::Open(volume->source, DeviceAccess::Read))
        if (auto space = FreeSpaceFromBootSector(*device))
            return space;
    if (!query || query->SizeBytes() < query->LogicalBlockSize())
        return std::nullopt;
    CFreeSpace space;
    space.bytesPerSector = query->LogicalBlockSize();
    space.sectorsPerCluster = 1;
    space.totalClusters = Clamp32(query->SizeBytes() / query->LogicalBlockSize(), 0xFFFFFFFFu);
    space.freeClusters = kFreeClustersUnknown;
    return space;
}

std::optional<CHardDiskInfo> CDriveMap::HardDiskInfo(int physicalIndex)
{
    if (physicalIndex < kFirstHardDisk)
        return std::nullopt;
    const auto disk = DiskAt(physicalIndex);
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
