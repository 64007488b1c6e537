// The 36 drive positions and what Linux answers about each of them.
//
// A refresh takes one snapshot (CDriveMap::TakeSnapshot): the scan of sysfs, the attached
// images as they are now, and the positions assigned from both (DriveAssign.h has the rules),
// without reading a device. Every query of that refresh asks the snapshot, which reads each
// drive's head once, in one request, and the few areas past it that a file system keeps its
// name in (CDriveBytes), keeping what it read and every answer for the snapshot's life; the
// partition table, the file system and the boot-sector counts all come from those bytes.
// Queries open what they need for the length of the call only, with O_NONBLOCK, and fail
// rather than wait for an absent medium; EACCES and EPERM on any node make that query fail and
// nothing else. A position or letter out of range, or without a drive, makes every query
// answer nothing. A snapshot may be asked from any thread, by several at once. Nothing here
// throws.
#pragma once

#include "platform/BlkidProbe.h"
#include "platform/DriveBytes.h"
#include "platform/DriveFacts.h"
#include "platform/DriveAssign.h"
#include "platform/DriveSource.h"
#include "platform/QueryResult.h"
#include "platform/Sysfs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The reads a snapshot makes of the devices. Every byte goes through Read, one request a call:
// the snapshot keeps what it read of each drive (CDriveBytes) for its life, and the probes work
// from that. A test may count or slow the requests, or the probes themselves. Must be safe to
// call from several threads at once.
class CDriveReader
{
public:
    virtual ~CDriveReader() = default;
    // `buffer.size()` bytes at `offset` of `source` (relative to its window).
    virtual IoResult Read(const CDriveSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer);
    // The partition table of a whole disk or image.
    virtual CQueryResult<std::vector<BlkidProbe::CTableEntry>> PartitionTable(CDriveBytes& disk);
    // The file system of a volume.
    virtual CQueryResult<BlkidProbe::CFileSystem> FileSystem(CDriveBytes& volume);
    // The cluster counts of a volume's FAT or NTFS boot sector (BootSectorProbe.h).
    virtual CQueryResult<CFreeSpace> BootSectorCounts(CDriveBytes& volume);
};

class CDriveSnapshot
{
public:
    // Assigns the positions from `scan` and `attached` without reading a device. `reader`
    // makes every device read.
    CDriveSnapshot(CMachineScan scan, std::vector<CAttached> attached, std::shared_ptr<CDriveReader> reader,
                   std::vector<Sysfs::CMountEntry> mounts);
    CDriveSnapshot(const CDriveSnapshot&) = delete;
    CDriveSnapshot& operator=(const CDriveSnapshot&) = delete;

    // Every position. A whole disk without partitions that is not mounted gets a letter when
    // it holds a file system, so the letters from the first whole-disk file system on (the
    // whole disks, then CD/DVD drives and md/dm volumes) are known only once those disks have
    // been probed: the first call that needs them probes them, and may wait for them. A
    // letter's volume (VolumeAt) waits only for the disks before it: the letter of a whole disk
    // is known once the disks ahead of it in the map's order are probed.
    const CDriveLayout& Layout() const;
    // Whether the volume of letter 0..25 (or that it has none) is known without reading a
    // device: the physical positions, the attached images' volumes and the partitions of the
    // hard disks always are.
    bool IsSettled(int letterIndex) const;

    // Bit n set when letter n (bit 0 = A) is given to a volume, whether it can be read or not.
    std::uint32_t LogicalDriveMask() const { return Layout().mask; }
    bool LetterGiven(int letterIndex) const { return VolumeAt(letterIndex) != nullptr; }
    // Attached paths that got no position (AssignPositions): attached images take their
    // positions first, so no probe is needed.
    const std::vector<std::string>& Unplaced() const { return m_settled.unplaced; }

    // The device whose reads the position's examination makes, the same for a hard disk and
    // its partitions and for an image and its volumes: the examination of one device reads
    // in turn. Empty without a drive.
    std::string PhysicalDevice(int physicalIndex) const;
    std::string LogicalDevice(int letterIndex) const;

    // The position of the drive whose bytes are all of file or device `path` (the same file
    // or device node, whatever the name): 0..9 for a physical position, else 10 + the letter
    // (0 = A). A physical position comes before a letter. Nothing when no drive is all of it.
    std::optional<int> PositionOf(const std::string& path) const;

    // The bytes of physical position 0..9 / letter 0..25, or nothing when there is no drive.
    std::optional<CDriveSource> PhysicalSource(int physicalIndex) const;
    std::optional<CDriveSource> LogicalSource(int letterIndex) const;

    // A path for people: the device node, the image file, or "FILE (partition N)" for a
    // partition inside an image. Empty when there is no drive.
    std::string PhysicalDisplayPath(int physicalIndex) const;
    std::string LogicalDisplayPath(int letterIndex) const;

    // Geometry of a physical drive: heads and sectors from HDIO_GETGEO where the driver gives
    // them, else a substitute whose cylinder is 1 MiB whatever the sector size (64 heads and
    // 32 sectors of 512 bytes, 4 of 4096); the standard floppy geometry for a floppy-sized
    // image; sector size BLKSSZGET and size BLKGETSIZE64 (sysfs when the node cannot be
    // opened). An error when the size is 0 or cannot be read (a floppy drive with no medium).
    CQueryResult<CDiskGeometry> Geometry(int physicalIndex) const;

    // I/O counters of the disk or of the partition's own stat file. None for images and byte
    // ranges of images.
    CQueryResult<CDiskPerformance> PhysicalPerformance(int physicalIndex) const;
    CQueryResult<CDiskPerformance> LogicalPerformance(int letterIndex) const;

    // Partition start, length and type byte of a letter. An error for CD/DVD drives (no
    // partition table) and when neither sysfs nor the table can be read.
    CQueryResult<CPartitionInfo> PartitionInfo(int letterIndex) const;

    // Label, serial, file-system name, flags and longest name of a letter's volume. An error
    // when no file system is recognised and none is mounted from the device.
    CQueryResult<CVolumeInfo> VolumeInfo(int letterIndex) const;

    // Drive type code of a letter (kDrive*): removable from sysfs (and floppies), sr* CD-ROM,
    // ram* and zram* RAM disk, nbd and other network block devices remote, else fixed.
    CQueryResult<std::uint32_t> DriveType(int letterIndex) const;

    // Cluster counts of a letter's volume (see CFreeSpace). An error when the device can be
    // neither read nor sized.
    CQueryResult<CFreeSpace> FreeSpace(int letterIndex) const;

    // How hard disk position 2..9 is attached. Nothing for floppies, images, loop devices and
    // disks that sysfs does not place (virtio, MMC).
    std::optional<CHardDiskInfo> HardDiskInfo(int physicalIndex) const;

    // What the snapshot has read and keeps of the drive at `source` (a position's source), for
    // the examination's other readers: they then read through the snapshot's reader, and what
    // the probes have read already is not asked of the device again. An error when the drive
    // cannot be sized.
    CQueryResult<std::shared_ptr<CDriveBytes>> KeptBytes(const CDriveSource& source) const { return BytesOf(source); }

private:
    template <typename Value>
    class COnce;

    const CDisk* DiskAt(int physicalIndex) const;
    const CVolume* VolumeAt(int letterIndex) const;
    CQueryResult<std::shared_ptr<CDriveBytes>> BytesOf(const CDriveSource& source) const;
    CQueryResult<std::vector<BlkidProbe::CTableEntry>> TableOf(const CDriveSource& disk) const;
    CQueryResult<BlkidProbe::CFileSystem> FileSystemOf(const CDriveSource& volume) const;
    CQueryResult<CFreeSpace> BootSectorCountsOf(const CDriveSource& volume) const;
    std::optional<Sysfs::CMountEntry> MountOf(const std::string& kernelName) const;

    std::shared_ptr<CDriveReader> m_reader;
    std::vector<Sysfs::CMountEntry> m_mounts;
    std::shared_ptr<COnce<CQueryResult<std::vector<BlkidProbe::CTableEntry>>>> m_tables;
    std::shared_ptr<COnce<CQueryResult<BlkidProbe::CFileSystem>>> m_fileSystems;
    std::shared_ptr<COnce<CQueryResult<CFreeSpace>>> m_bootSectors;
    std::shared_ptr<COnce<CQueryResult<std::shared_ptr<CDriveBytes>>>> m_bytes;
    CMachineScan m_scan;
    std::vector<CAttached> m_attached;
    // The positions known without a read, and the first letter that waits for the probes.
    CDriveLayout m_settled;
    int m_firstProbedLetter = kLetterCount;
    // Whole disks whose file system decides the later letters (indexes in m_scan.hardDisks).
    std::vector<std::size_t> m_probed;
    // The layouts with the first k of m_probed probed, the later ones taken to hold no file
    // system; entry m_probed.size() is the whole layout. Built once each, as asked.
    const CDriveLayout& LayoutWithProbed(std::size_t probedCount) const;
    mutable std::mutex m_layoutMutex;
    mutable std::vector<std::unique_ptr<CDriveLayout>> m_layouts;
};

class CDriveMap
{
public:
    static constexpr int kPhysicalPositions = kPhysicalPositionCount; // 0, 1 floppies; 2..9 hard disks 0..7
    static constexpr int kFirstHardDisk = kFirstHardDiskPosition;
    static constexpr int kLogicalPositions = kLetterCount;           // letters A..Z

    // Attaches image files and devices named on the command line, in order:
    //   - a regular file of a standard floppy size (160, 180, 320, 360, 720, 1200, 1440,
    //     2880 KiB) becomes floppy A, or B when A is taken (by /dev/fd0 or an earlier image);
    //   - one with a partition table (libblkid: MBR or GPT) becomes the next hard disk, and its
    //     partitions get letters; they are read as byte ranges of the path itself;
    //   - anything else is a bare volume and gets a letter.
    // A path already attached is left as it is. A device the machine lists already keeps the
    // form the machine gives it (its own partition nodes) and comes first among the machine's
    // drives, so that what the user named always gets a position. Returns one
    // text "path: reason" for each path that cannot be attached (the reason is strerror's, or
    // "not a block device or regular file", "empty"); the others are attached all the same.
    // Whether an attached path found a position shows in a snapshot (Unplaced).
    static std::vector<std::string> Attach(const std::vector<std::string>& paths);

    // Forgets every attached image (the map then shows the machine's drives only).
    static void DetachAll();

    // Where the machine's drives are read: "" (the default) for this machine, or a folder that
    // holds a sys/block and proc/self/mountinfo tree in its place (DriveScan::ScanMachine), so
    // that a test can see a machine with as few drives as it needs.
    static void SetMachineRoot(const std::string& root);

    // A new snapshot of the machine and the attached images, for one refresh; `reader` (null:
    // the devices themselves) makes its reads.
    static std::shared_ptr<const CDriveSnapshot> TakeSnapshot(std::shared_ptr<CDriveReader> reader = nullptr);

    // The snapshot kept for callers outside a refresh, taken again when /proc/partitions or
    // the attached files change and at least every two seconds.
    static std::shared_ptr<const CDriveSnapshot> Current();
    // Where a position's bytes are now, from the kept snapshot.
    static std::optional<CDriveSource> PhysicalSource(int physicalIndex);
    static std::optional<CDriveSource> LogicalSource(int letterIndex);

    // The attached paths that get no position, found without reading any device: attached
    // images take their positions before the machine's drives.
    static std::vector<std::string> Unplaced();
};
