// The drive map over real images and loop devices made here. The machine's own drives take
// whatever positions they take: every check finds the fixtures by path and compares positions
// relative to each other and to the machine's devices.
#include "platform/DriveMap.h"
#include "support/Fixtures.h"
#include "support/StuckReader.h"
#include "platform/SectorDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace Fixtures;

namespace {

// Builds disk images, and as root loop devices, hands them to CDriveMap and checks the positions,
// letters and answers that come back. A case makes its files first, attaches them, then takes a
// CMapView, which looks up a fixture's number and puts the queries to that same snapshot. Expected
// values come from the layout tables here or from outside tools such as blkid, fsck.fat and stat.
// The attached list is shared by the whole process, so the fixture class clears it around each
// case. The last case goes round CDriveMap and builds a CDriveSnapshot from a hand-made scan, to
// control which disk answers.
constexpr std::uint64_t kMiB = 1 << 20;

// Every position of one snapshot, and the queries of that snapshot: positions cannot move
// between the lookup and the query, whatever loop devices other programs attach meanwhile.
struct CMapView
{
    std::shared_ptr<const CDriveSnapshot> snapshot;
    std::array<std::optional<CDriveSource>, CDriveMap::kPhysicalPositions> disks;
    std::array<std::optional<CDriveSource>, CDriveMap::kLogicalPositions> letters;
    std::uint32_t mask = 0;

    // Asks for every physical position and every letter at once and keeps the answers beside the
    // snapshot. The later searches run over these arrays and need no further lookups in the map.
    static CMapView Take()
    {
        CMapView view;
        view.snapshot = CDriveMap::TakeSnapshot();
        for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n)
            view.disks[n] = view.snapshot->PhysicalSource(n);
        for (int n = 0; n < CDriveMap::kLogicalPositions; ++n)
            view.letters[n] = view.snapshot->LogicalSource(n);
        view.mask = view.snapshot->LogicalDriveMask();
        return view;
    }

    // Finds the position whose source starts at byte 0 of `path`, so a byte range further into the
    // same file is not taken for the disk. The result is -1 when there is none.
    int DiskOf(const std::string& path) const
    {
        for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n)
            if (disks[n] && disks[n]->path == path && disks[n]->firstByte == 0)
                return n;
        return -1;
    }

    // Compares the whole source, not just the path. For a partitioned image {image, 0, 0} finds
    // nothing, because its letters carry the offset and length of their partitions.
    int LetterOf(const CDriveSource& source) const
    {
        for (int n = 0; n < CDriveMap::kLogicalPositions; ++n)
            if (letters[n] && *letters[n] == source)
                return n;
        return -1;
    }

    // Letters of the machine's own volumes (device nodes).
    std::vector<int> DeviceLetters() const
    {
        // Starts at 2 because letters 0 and 1 are the floppy drives A and B. The rfind with
        // position 0 is a test for the prefix "/dev/", which leaves out letters of plain image
        // files.
        std::vector<int> found;
        for (int n = 2; n < CDriveMap::kLogicalPositions; ++n)
            if (letters[n] && letters[n]->path.rfind("/dev/", 0) == 0)
                found.push_back(n);
        return found;
    }

    // A query of the letter of `source`, or no answer when it has none.
    template <typename Answer>
    Answer AskLetter(const CDriveSource& source, Answer (CDriveSnapshot::*query)(int) const) const
    {
        // Without a letter the query is not called with -1; the caller gets a default-built
        // Answer, which for an optional is empty. A missing letter and a missing answer therefore
        // look the same, and a caller that has to tell them apart checks LetterOf first.
        const int letter = LetterOf(source);
        return letter < 0 ? Answer{} : (snapshot.get()->*query)(letter);
    }

    // A query of the physical position of the whole disk or image at `path`.
    template <typename Answer>
    Answer AskDisk(const std::string& path, Answer (CDriveSnapshot::*query)(int) const) const
    {
        // Follows the same rule as AskLetter: a path without a position gives a default-built
        // Answer, so no query sees the number -1.
        const int disk = DiskOf(path);
        return disk < 0 ? Answer{} : (snapshot.get()->*query)(disk);
    }
};

// Attached images are process-wide: every case starts and ends with none.
class DriveMapTest : public ::testing::Test
{
protected:
    // Clearing before the case as well as after it means the result does not depend on what ran
    // earlier in the process.
    void SetUp() override { CDriveMap::DetachAll(); }
    void TearDown() override { CDriveMap::DetachAll(); }

    static CMapView Take() { return CMapView::Take(); }

    static void Attach(const std::vector<std::string>& paths)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // what was attached. The message with errors.front() is built only on failure, when the
        // list has an entry.
        const auto errors = CDriveMap::Attach(paths);
        ASSERT_TRUE(errors.empty()) << errors.front();
    }

    // Being a member, the folder lives until after TearDown, so the images are detached before
    // this object is destroyed.
    CTempDir m_dir;
};

// A blkid property of a byte range of a file, as the blkid tool reports it.
std::map<std::string, std::string> BlkidOf(const std::string& path, std::uint64_t offset, std::uint64_t size)
{
    // Low-level probing (-p) reads the bytes themselves instead of blkid's cache, and -O and -S
    // limit it to one partition of the image. The exit status is not looked at: when blkid finds
    // nothing the map holds no LABEL, and the comparison in the caller shows it.
    std::string output;
    RunCommand("blkid -p -o export -O " + std::to_string(offset) + " -S " + std::to_string(size) + " " + Quote(path),
               &output);
    std::map<std::string, std::string> values;
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        // A last line without a newline runs to the end of the output; pos then becomes size + 1
        // and the loop ends.
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(pos, end - pos);
        // Splits at the first equals sign, so a value may contain more of them. Lines without one
        // are skipped.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        pos = end + 1;
    }
    return values;
}

std::uint32_t Le32At(const std::string& path, std::uint64_t offset)
{
    // Assembles the bytes lowest first: 78 56 34 12 gives 0x12345678. The top byte is widened to
    // unsigned before the shift, since a value of 0x80 or more shifted by 24 does not fit an int.
    // A short read gives 0.
    const auto bytes = ReadFileBytes(path, offset, 4);
    return bytes.size() < 4 ? 0 : bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The counts fsck.fat finds on a FAT volume copied out of an image: data clusters and used ones.
struct CFsckCounts
{
    // The counts stay 0 when fsck.fat does not print the matching line, so a caller must check
    // dataClusters before it relies on them.
    std::uint64_t dataClusters = 0;
    std::uint64_t usedClusters = 0;
    std::uint64_t bytesPerCluster = 0;
};

CFsckCounts FsckFat(const std::string& image, std::uint64_t startSector, std::uint64_t sectors, const std::string& scratch)
{
    // With bs=512, skip and count are plain sector numbers, the unit of CPartitionSpec. The volume
    // is copied out because fsck.fat is given a file that starts with the boot sector.
    RunCommand("dd if=" + Quote(image) + " of=" + Quote(scratch) + " bs=512 skip=" + std::to_string(startSector) +
               " count=" + std::to_string(sectors) + " status=none");
    std::string output;
    // -n keeps fsck.fat from changing anything, and -v makes it print the cluster size and the
    // number of data clusters that are searched for below.
    RunCommand("fsck.fat -n -v " + Quote(scratch), &output);
    CFsckCounts counts;
    std::size_t pos;
    if ((pos = output.find(" data clusters")) != std::string::npos) {
        // The number stands at the start of the line that holds the phrase. If that is the first
        // line, rfind gives npos, and npos + 1 wraps to 0, the start of the output. Leading blanks
        // are no trouble, as stoull skips them.
        std::size_t begin = output.rfind('\n', pos) + 1;
        counts.dataClusters = std::stoull(output.substr(begin, pos - begin));
    }
    if ((pos = output.find(" bytes per cluster")) != std::string::npos) {
        std::size_t begin = output.rfind('\n', pos) + 1;
        counts.bytesPerCluster = std::stoull(output.substr(begin, pos - begin));
    }
    // The summary ends like "3 files, 150/24000 clusters". The 8 skips " files, " and stoull stops
    // at the slash, which leaves 150, the used clusters.
    if ((pos = output.find(" files, ")) != std::string::npos)
        counts.usedClusters = std::stoull(output.substr(pos + 8));
    // The scratch file is removed so that the next volume can be copied out under the same name.
    std::filesystem::remove(scratch);
    return counts;
}

// The fixture disk: NTFS, FAT32, an extended partition with a FAT16 logical drive inside.
const std::vector<CPartitionSpec> kMbrLayout = {
    {2048, 32768, "7", Content::Ntfs, "NTFSVOL"},
    {34816, 98304, "c", Content::Fat32, "FAT32VOL"},  // enough clusters for mtools to take it as FAT32
    {133120, 61440, "5", Content::Nothing, ""},
    {135168, 59392, "6", Content::Fat16, "FAT16VOL"},
};
// 96 MiB are 196608 sectors. The last partition ends at 135168 + 59392 = 194560, which is also the
// end of the extended container, so 2048 sectors stay free behind it. A change of the layout has
// to keep within this.
constexpr std::uint64_t kMbrImageBytes = 96 * kMiB;
// Numbers 1 to 4 belong to the four entries of the MBR itself, so the logical drive is 5 although
// only three entries are used.
constexpr int kMbrLogicalNumber = 5;  // the first logical drive is number 5

std::string MakeMbrImage(const CTempDir& dir, const std::string& name)
{
    const std::string path = dir.File(name);
    std::string why;
    // ASSERT macros need a function that returns void, so a failure is only recorded here and the
    // path is returned all the same.
    if (!MakePartitionedImage(path, kMbrImageBytes, TableType::Mbr, kMbrLayout, &why))
        ADD_FAILURE() << why;
    return path;
}

TEST_F(DriveMapTest, PartitionedImageIsAHardDiskAndItsPartitionsGetLetters)
{
    const std::string image = MakeMbrImage(m_dir, "disk.img");
    Attach({image});
    const CMapView view = Take();

    const int disk = view.DiskOf(image);
    EXPECT_EQ(disk, CDriveMap::kFirstHardDisk) << "an image named by the user is hard disk 0";
    EXPECT_EQ(view.AskDisk(image, &CDriveSnapshot::PhysicalDisplayPath), image);
    const auto geometry = view.AskDisk(image, &CDriveSnapshot::Geometry);
    ASSERT_TRUE(geometry);
    // 64 tracks of 32 sectors of 512 bytes make a cylinder of exactly 1 MiB, so the 96 MiB image
    // has 96 cylinders.
    EXPECT_EQ(geometry->tracksPerCylinder, 64u);
    EXPECT_EQ(geometry->sectorsPerTrack, 32u);
    EXPECT_EQ(geometry->bytesPerSector, 512u);
    EXPECT_EQ(geometry->cylinders, kMbrImageBytes / kMiB);
    EXPECT_FALSE(view.AskDisk(image, &CDriveSnapshot::PhysicalPerformance)) << "an image has no counters";
    EXPECT_FALSE(view.AskDisk(image, &CDriveSnapshot::HardDiskInfo));

    // Partitions 1, 2 and the logical drive, in that order; the extended container gets none.
    const struct
    {
        // The reference points into kMbrLayout, which lives as long as the program, so the start
        // and size checked are the very ones the image was made from.
        const CPartitionSpec& spec;
        int number;
        // The type strings of kMbrLayout read as hexadecimal: "c" must come back as 0x0C.
        std::uint8_t type;
    } expected[] = {{kMbrLayout[0], 1, 0x07}, {kMbrLayout[1], 2, 0x0C}, {kMbrLayout[3], kMbrLogicalNumber, 0x06}};
    int previous = -1;
    for (const auto& e : expected) {
        SCOPED_TRACE("partition " + std::to_string(e.number));
        // A partition of an image is named by the image's path and a range in bytes. Partition 1
        // starts at 2048 * 512 = 1048576 and is 32768 * 512 = 16777216 bytes long; LetterOf needs
        // both to match exactly.
        const CDriveSource source{image, e.spec.startSector * 512, e.spec.sizeSectors * 512};
        const int letter = view.LetterOf(source);
        // This has to be fatal: the letter is used as a shift count below, and a shift by -1 is
        // undefined.
        ASSERT_GE(letter, 2);
        if (previous >= 0) {
            EXPECT_EQ(letter, previous + 1) << "partitions of one disk take consecutive letters";
        } else {
            EXPECT_EQ(letter, 2) << "the image's first partition is C";
        }
        previous = letter;
        EXPECT_TRUE(view.mask & (1u << letter));
        EXPECT_EQ(view.AskLetter(source, &CDriveSnapshot::LogicalDisplayPath), image + " (partition " + std::to_string(e.number) + ")");
        const auto partition = view.AskLetter(source, &CDriveSnapshot::PartitionInfo);
        ASSERT_TRUE(partition);
        EXPECT_EQ(partition->startBytes, source.firstByte);
        EXPECT_EQ(partition->lengthBytes, source.lengthBytes);
        EXPECT_EQ(partition->number, static_cast<std::uint32_t>(e.number));
        EXPECT_EQ(partition->type, e.type);
        EXPECT_EQ(view.AskLetter(source, &CDriveSnapshot::DriveType), kDriveFixed);
        EXPECT_FALSE(view.AskLetter(source, &CDriveSnapshot::LogicalPerformance));
        const auto device = CSectorDevice::Open(source, DeviceAccess::Read);
        ASSERT_TRUE(device) << "a partition of an image opens without root or loop devices";
        EXPECT_EQ((*device)->SizeBytes(), source.lengthBytes);
    }
    // The container is looked up with its exact range, so -1 means that it was left out and not
    // that the range was wrong.
    const CDriveSource container{image, kMbrLayout[2].startSector * 512, kMbrLayout[2].sizeSectors * 512};
    EXPECT_EQ(view.LetterOf(container), -1);
}

TEST_F(DriveMapTest, VolumeInformationAgreesWithBlkidAndTheBootSector)
{
    const std::string image = MakeMbrImage(m_dir, "disk.img");
    Attach({image});
    const CMapView view = Take();
    const struct
    {
        const CPartitionSpec& spec;
        const char* fileSystemName;
        // The offset depends on the file system and is added to the start of the partition: for
        // the NTFS volume that is 1048576 + 0x48. NTFS keeps a 64-bit serial there, of which the
        // low four bytes are compared.
        std::uint64_t serialOffset;  // of the 32-bit serial in the boot sector
        std::uint32_t flags;
    } volumes[] = {
        {kMbrLayout[0], "NTFS", 0x48, kFsCaseSensitive | kFsCaseIsPreserved | kFsUnicodeStoredOnDisk},
        {kMbrLayout[1], "FAT32", 0x43, kFsCaseIsPreserved | kFsUnicodeStoredOnDisk},
        {kMbrLayout[3], "FAT", 0x27, kFsCaseIsPreserved | kFsUnicodeStoredOnDisk},
    };
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.fileSystemName);
        const std::uint64_t start = v.spec.startSector * 512;
        const CDriveSource source{image, start, v.spec.sizeSectors * 512};
        ASSERT_GE(view.LetterOf(source), 2);
        const auto info = view.AskLetter(source, &CDriveSnapshot::VolumeInfo);
        ASSERT_TRUE(info);
        auto blkid = BlkidOf(image, start, v.spec.sizeSectors * 512);
        // The label is held against two witnesses: blkid, which reads the image, and the layout,
        // which says what was asked for. A LABEL missing from the map reads as an empty string,
        // and none of these labels is empty.
        EXPECT_EQ(info->label, blkid["LABEL"]);
        EXPECT_EQ(info->label, v.spec.label);
        EXPECT_EQ(info->fileSystemName, v.fileSystemName);
        EXPECT_EQ(info->serial, Le32At(image, start + v.serialOffset));
        // Le32At returns 0 when it cannot read four bytes, so equality alone would also hold if
        // both sides had found nothing.
        EXPECT_NE(info->serial, 0u);
        EXPECT_EQ(info->fileSystemFlags, v.flags);
        EXPECT_EQ(info->maxComponentLength, 255u);
    }
}

TEST_F(DriveMapTest, ClusterCountsOfUnmountedVolumesComeFromTheBootSector)
{
    const std::string image = MakeMbrImage(m_dir, "disk.img");
    // Files on the FAT volumes, so that the free counts differ from the totals.
    const std::string payload = m_dir.File("payload.bin");
    // 300000 bytes are not a multiple of a cluster size, so the last cluster of the file is only
    // partly filled but still counts as used.
    WritePatternFile(payload, 300000);
    // The suffix "@@" with a byte offset makes mtools work on a volume inside the image, without a
    // mount or root. For the FAT32 volume the offset is 34816 * 512 = 17825792. The copies come
    // before the snapshot, so its counts include them.
    for (const CPartitionSpec& spec : {kMbrLayout[1], kMbrLayout[3]}) {
        std::string output;
        ASSERT_EQ(RunCommand("mcopy -i " + Quote(image + "@@" + std::to_string(spec.startSector * 512)) + " " +
                                 Quote(payload) + " ::/",
                             &output),
                  0)
            << output;
    }
    Attach({image});
    const CMapView view = Take();

    // NTFS: mkntfs -c 4096 counts every sector of the partition but the backup boot sector.
    const CPartitionSpec& ntfs = kMbrLayout[0];
    const auto ntfsSpace =
        view.AskLetter(CDriveSource{image, ntfs.startSector * 512, ntfs.sizeSectors * 512}, &CDriveSnapshot::FreeSpace);
    ASSERT_TRUE(ntfsSpace);
    EXPECT_EQ(ntfsSpace->bytesPerSector, 512u);
    EXPECT_EQ(ntfsSpace->sectorsPerCluster, 8u);
    // One sector is left for the backup boot sector and the division drops the incomplete cluster
    // at the end: (32768 - 1) / 8 = 4095.
    EXPECT_EQ(ntfsSpace->totalClusters, (ntfs.sizeSectors - 1) / 8);
    // The NTFS boot sector holds the size of the volume but no count of free clusters, so the
    // answer must be the marker for unknown, not 0, which would mean a full volume.
    EXPECT_EQ(ntfsSpace->freeClusters, kFreeClustersUnknown);

    for (const CPartitionSpec& spec : {kMbrLayout[1], kMbrLayout[3]}) {
        SCOPED_TRACE(spec.label);
        const auto space =
            view.AskLetter(CDriveSource{image, spec.startSector * 512, spec.sizeSectors * 512}, &CDriveSnapshot::FreeSpace);
        ASSERT_TRUE(space);
        // fsck.fat counts the clusters by itself from a copy of the same sectors, so the map's
        // reading of the FAT is not checked against its own arithmetic.
        const CFsckCounts fsck = FsckFat(image, spec.startSector, spec.sizeSectors, m_dir.File("fat.part"));
        ASSERT_GT(fsck.dataClusters, 0u);
        EXPECT_EQ(space->bytesPerSector, 512u);
        EXPECT_EQ(std::uint64_t{space->sectorsPerCluster} * 512, fsck.bytesPerCluster);
        EXPECT_EQ(space->totalClusters, fsck.dataClusters);
        EXPECT_EQ(space->freeClusters, fsck.dataClusters - fsck.usedClusters);
        // The division rounds down while a file takes whole clusters, hence "greater than". With
        // clusters of 2048 bytes 300000 / 2048 gives 146, and the file needs 147.
        EXPECT_GT(fsck.usedClusters, 300000 / fsck.bytesPerCluster) << "the payload takes clusters";
    }
}

TEST_F(DriveMapTest, GptTypeGuidsMapToTheNearestMbrTypeByte)
{
    // The first four partitions share this GUID, so it cannot decide their type byte. The file
    // system found inside does: NTFS gives 0x07, FAT32 0x0C and FAT16 0x06, and the blank one
    // falls back to 0x07.
    const char* basicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
    const std::vector<CPartitionSpec> layout = {
        {2048, 16384, basicData, Content::Ntfs, "GPTNTFS"},
        {18432, 69632, basicData, Content::Fat32, "GPTFAT32"},  // 34 MiB: enough clusters for FAT32
        {88064, 24576, basicData, Content::Fat16, "GPTFAT16"},
        {112640, 2048, basicData, Content::Nothing, ""},
        {114688, 2048, "0FC63DAF-8483-4772-8E79-3D69D8477DE4", Content::Nothing, ""},  // Linux filesystem
        {116736, 2048, "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", Content::Nothing, ""},  // Linux swap
        {118784, 2048, "E6D6D379-F507-44C2-A23C-238F2A3DF928", Content::Nothing, ""},  // Linux LVM
        {120832, 2048, "A19D880F-05FC-4D3B-A006-743F0F84911E", Content::Nothing, ""},  // Linux RAID
        {122880, 2048, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", Content::Nothing, ""},  // EFI system
        {124928, 2048, "E3C9E316-0B5C-4DB8-817D-F92DF00215AE", Content::Nothing, ""},  // Microsoft reserved
    };
    // One byte for each partition, in the order of the layout; a partition added there needs its
    // byte at the same index here.
    const std::uint8_t expected[] = {0x07, 0x0C, 0x06, 0x07, 0x83, 0x82, 0x8E, 0xFD, 0xEF, 0xFF};
    const std::string image = m_dir.File("gpt.img");
    std::string why;
    // 64 MiB are 131072 sectors and the last partition ends at 126976. The 4096 sectors left over
    // hold the backup table that GPT keeps at the end of the disk.
    ASSERT_TRUE(MakePartitionedImage(image, 64 * kMiB, TableType::Gpt, layout, &why)) << why;
    Attach({image});
    const CMapView view = Take();
    ASSERT_GE(view.DiskOf(image), CDriveMap::kFirstHardDisk);
    for (std::size_t n = 0; n < layout.size(); ++n) {
        SCOPED_TRACE("partition " + std::to_string(n + 1));
        const CDriveSource source{image, layout[n].startSector * 512, layout[n].sizeSectors * 512};
        // Unlike the extended container of an MBR disk, each of these partitions gets a letter,
        // even the swap and reserved ones without a file system to read.
        ASSERT_GE(view.LetterOf(source), 2);
        const auto partition = view.AskLetter(source, &CDriveSnapshot::PartitionInfo);
        ASSERT_TRUE(partition);
        EXPECT_EQ(partition->number, n + 1);
        // The casts make a failure print numbers; a std::uint8_t would be printed as a character.
        EXPECT_EQ(static_cast<int>(partition->type), static_cast<int>(expected[n]));
    }
}

TEST_F(DriveMapTest, BareVolumesGetLettersBeforeTheMachineVolumesWithATypeFromTheirFileSystem)
{
    const struct
    {
        const char* name;
        std::uint64_t sizeBytes;
        Content content;
        // A bare volume has no partition table to read a type from, so this byte can only follow
        // from the content. FAT12 and FAT16 share the name "FAT" but differ here, 0x01 against
        // 0x06.
        std::uint8_t type;
        // A null pointer marks the volume on which no file system is to be recognised, and picks
        // the other branch of the checks below.
        const char* fileSystemName;
    } cases[] = {
        {"ntfs.img", 16 * kMiB, Content::Ntfs, 0x07, "NTFS"},
        {"fat12.img", 2 * kMiB, Content::Fat12, 0x01, "FAT"},
        {"fat16.img", 16 * kMiB, Content::Fat16, 0x06, "FAT"},
        {"fat32.img", 40 * kMiB, Content::Fat32, 0x0C, "FAT32"},
        {"ext4.img", 8 * kMiB, Content::Ext4, 0x83, "ext4"},
        {"blank.img", 1 * kMiB, Content::Nothing, 0xFF, nullptr},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        const std::string path = m_dir.File(c.name);
        std::string why;
        ASSERT_TRUE(FormatVolume(path, c.sizeBytes, c.content, "", &why)) << why;
        paths.push_back(path);
    }
    Attach(paths);
    const CMapView view = Take();
    // The list may be empty on a machine without volumes of its own; the comparison with them then
    // has nothing to check, and the order among the images still counts.
    const std::vector<int> deviceLetters = view.DeviceLetters();
    int previous = -1;
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(cases[n].name);
        EXPECT_EQ(view.DiskOf(paths[n]), -1) << "a bare volume is no hard disk";
        // A length of 0 in the source stands for the whole file. The real size comes back through
        // PartitionInfo, which is checked below.
        const CDriveSource source{paths[n], 0, 0};
        const int letter = view.LetterOf(source);
        ASSERT_GE(letter, 2);
        EXPECT_GT(letter, previous) << "in the order attached";
        previous = letter;
        for (const int device : deviceLetters)
            EXPECT_LT(letter, device) << "before the machine's volume " << view.letters[device]->path;
        const auto partition = view.AskLetter(source, &CDriveSnapshot::PartitionInfo);
        ASSERT_TRUE(partition);
        EXPECT_EQ(partition->startBytes, 0u);
        EXPECT_EQ(partition->lengthBytes, cases[n].sizeBytes);
        // Partition numbers start at 1, so 0 says that the volume is not an entry of any table.
        EXPECT_EQ(partition->number, 0u);
        EXPECT_EQ(static_cast<int>(partition->type), static_cast<int>(cases[n].type));
        const auto info = view.AskLetter(source, &CDriveSnapshot::VolumeInfo);
        if (cases[n].fileSystemName) {
            ASSERT_TRUE(info);
            EXPECT_EQ(info->fileSystemName, cases[n].fileSystemName);
        } else {
            EXPECT_FALSE(info) << "nothing recognised on a blank volume";
            // No boot sector either: one sector per cluster over the whole volume.
            const auto space = view.AskLetter(source, &CDriveSnapshot::FreeSpace);
            ASSERT_TRUE(space);
            EXPECT_EQ(space->sectorsPerCluster, 1u);
            EXPECT_EQ(space->bytesPerSector, 512u);
            // The blank volume of 1 MiB gives 1048576 / 512 = 2048 clusters of one sector.
            EXPECT_EQ(space->totalClusters, cases[n].sizeBytes / 512);
            EXPECT_EQ(space->freeClusters, kFreeClustersUnknown);
        }
    }
}

// On a machine without drives of its own, so that both floppy positions are free.
TEST_F(DriveMapTest, FloppySizedImagesBecomeFloppyDrivesWithTheirStandardGeometry)
{
    // Declared before `restore` and so destroyed after it: the map no longer points at this folder
    // when it goes.
    const CTempDir emptyMachine;
    CDriveMap::SetMachineRoot(emptyMachine.Path().string());
    struct CRestore
    {
        // A destructor runs on each way out, also when a failed ASSERT returns early. Otherwise
        // the later cases of the process would still see the empty machine.
        ~CRestore() { CDriveMap::SetMachineRoot(std::string()); }
    } restore;

    const struct
    {
        const char* name;
        std::uint64_t sizeBytes;
        // The three numbers multiply to the size of the image: 80 * 2 * 18 * 512 = 1474560 and 80
        // * 2 * 9 * 512 = 737280.
        std::uint32_t cylinders, heads, sectors;
    } floppies[] = {{"a.img", 1474560, 80, 2, 18}, {"b.img", 737280, 80, 2, 9}};
    std::vector<std::string> paths;
    for (const auto& f : floppies) {
        std::string why;
        ASSERT_TRUE(FormatVolume(m_dir.File(f.name), f.sizeBytes, Content::Fat12, "FLOPPY", &why)) << why;
        paths.push_back(m_dir.File(f.name));
    }
    // A third floppy-sized image finds both drives taken and becomes a bare volume.
    std::string why;
    ASSERT_TRUE(FormatVolume(m_dir.File("c.img"), 1474560, Content::Fat12, "", &why)) << why;
    paths.push_back(m_dir.File("c.img"));
    Attach(paths);
    const CMapView view = Take();

    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(floppies[n].name);
        // Floppies have the same number as position and as letter, 0 for A and 1 for B. Once these
        // two fatal checks have passed, the snapshot can be asked with n directly.
        ASSERT_EQ(view.DiskOf(paths[n]), n) << "floppy " << char('A' + n);
        ASSERT_EQ(view.LetterOf(CDriveSource{paths[n], 0, 0}), n) << "letter " << char('A' + n);
        const auto geometry = view.snapshot->Geometry(n);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->cylinders, floppies[n].cylinders);
        EXPECT_EQ(geometry->tracksPerCylinder, floppies[n].heads);
        EXPECT_EQ(geometry->sectorsPerTrack, floppies[n].sectors);
        EXPECT_EQ(geometry->bytesPerSector, 512u);
        EXPECT_EQ(view.snapshot->DriveType(n), kDriveRemovable);
        const auto partition = view.snapshot->PartitionInfo(n);
        ASSERT_TRUE(partition);
        EXPECT_EQ(partition->type, 0x01);
        EXPECT_EQ(partition->lengthBytes, floppies[n].sizeBytes);
        // With value_or a missing answer becomes an empty label and a plain mismatch, instead of
        // reading an optional that holds nothing.
        EXPECT_EQ(view.snapshot->VolumeInfo(n).value_or(CVolumeInfo{}).label, "FLOPPY");
    }
    // Bits 0 and 1 of the mask are the letters A and B; the other bits are left open here.
    EXPECT_EQ(view.mask & 3u, 3u);
    EXPECT_EQ(view.DiskOf(paths[2]), -1);
    EXPECT_GE(view.LetterOf(CDriveSource{paths[2], 0, 0}), 2);
}

TEST_F(DriveMapTest, PathsThatCannotBeAttachedAreReportedAndTheOthersAttached)
{
    const std::string good = m_dir.File("good.img");
    std::string why;
    ASSERT_TRUE(FormatVolume(good, 4 * kMiB, Content::Fat12, "", &why)) << why;
    const std::string empty = m_dir.File("empty.img");
    // touch leaves a file of length 0, which exists and is a regular file and so can be refused
    // only for its size.
    ASSERT_EQ(RunCommand("touch " + Quote(empty)), 0);
    const std::string missing = m_dir.File("missing.img");
    const std::string folder = m_dir.Path().string();

    // The good path stands between the bad ones and again at the end: an error must not stop the
    // paths after it, and the second mention must neither be reported nor add a second letter.
    // Errors are expected in the order of the paths.
    const auto errors = CDriveMap::Attach({missing, good, folder, empty, "/dev/null", good});
    const std::vector<std::string> expected = {
        missing + ": No such file or directory",
        folder + ": Is a directory",
        empty + ": empty",
        "/dev/null: not a block device or regular file",
    };
    EXPECT_EQ(errors, expected) << "a path attached twice is no error";
    const CMapView view = Take();
    const int letter = view.LetterOf(CDriveSource{good, 0, 0});
    EXPECT_GE(letter, 2);
    // LetterOf would stop at the first match, so a duplicate shows only by counting. Unused
    // letters are empty optionals and never equal a source.
    EXPECT_EQ(std::count(view.letters.begin(), view.letters.end(), CDriveSource{good, 0, 0}), 1);
}

// A change of the file shows at the next query, and a removed file leaves the map.
TEST_F(DriveMapTest, AnAttachedImageIsReadAgainWhenItChanges)
{
    const std::string image = m_dir.File("changing.img");
    std::string why;
    ASSERT_TRUE(FormatVolume(image, 16 * kMiB, Content::Ntfs, "BEFORE", &why)) << why;
    Attach({image});
    ASSERT_GE(Take().LetterOf(CDriveSource{image, 0, 0}), 2);

    // The image is replaced under the same path and Attach is not called again, so only a fresh
    // look at the file can turn the bare volume into a hard disk.
    std::filesystem::remove(image);
    ASSERT_TRUE(MakePartitionedImage(image, kMbrImageBytes, TableType::Mbr, kMbrLayout, &why)) << why;
    const CMapView view = Take();
    EXPECT_EQ(view.LetterOf(CDriveSource{image, 0, 0}), -1);
    EXPECT_GE(view.DiskOf(image), CDriveMap::kFirstHardDisk) << "a partition table makes it a hard disk";

    std::filesystem::remove(image);
    const CMapView gone = Take();
    EXPECT_EQ(gone.DiskOf(image), -1);
    // Only the path is compared, because the letters left over from the partitions would carry
    // offsets that {image, 0, 0} does not match.
    for (const auto& letter : gone.letters)
        EXPECT_FALSE(letter && letter->path == image);
}

// ---------------------------------------------------------------------------------------------
// Loop devices (root)

class DriveMapLoopTest : public DriveMapTest
{
protected:
    void SetUp() override
    {
        // The override replaces the base SetUp, so the detaching has to be called for. GTEST_SKIP
        // in SetUp keeps the body of the test from running.
        DriveMapTest::SetUp();
        if (!IsRoot())
            GTEST_SKIP() << "loop devices need root; run the tests as root to cover them";
    }
};

// Loop devices named like the user names them come first among the machine's disks, whatever
// else the machine has attached, and keep their own partition nodes.
TEST_F(DriveMapLoopTest, NamedLoopDevicesAreHardDisksAfterTheImagesUntilDetached)
{
    const std::string partitioned = MakeMbrImage(m_dir, "loopdisk.img");
    const std::string bare = m_dir.File("loopbare.img");
    std::string why;
    ASSERT_TRUE(FormatVolume(bare, 16 * kMiB, Content::Ntfs, "LOOPNTFS", &why)) << why;
    const std::string image = MakeMbrImage(m_dir, "attached.img");

    auto disk = CLoopDevice::Attach(partitioned, "", true, &why);
    if (!disk)
        GTEST_SKIP() << "no loop device with partitions could be made: " << why;
    auto volume = CLoopDevice::Attach(bare, "--sector-size 4096", false, &why);
    if (!volume)
        GTEST_SKIP() << "no second loop device could be made: " << why;
    // The order is chosen to tell two rules apart: the image is named second but must come first,
    // and the two devices must keep their own order behind it. The expected positions are image,
    // volume, disk.
    Attach({volume->Path(), image, disk->Path()});
    CMapView view = Take();

    const int diskPosition = view.DiskOf(disk->Path());
    const int volumePosition = view.DiskOf(volume->Path());
    const int imagePosition = view.DiskOf(image);
    ASSERT_GE(diskPosition, CDriveMap::kFirstHardDisk);
    ASSERT_GE(volumePosition, CDriveMap::kFirstHardDisk);
    EXPECT_EQ(imagePosition, CDriveMap::kFirstHardDisk) << "attached images before the machine's disks";
    EXPECT_EQ(volumePosition, imagePosition + 1) << "the named devices next, in the order named";
    EXPECT_EQ(diskPosition, volumePosition + 1);

    // The 4096-byte-sector loop device: its geometry counts 4096-byte sectors, in cylinders of
    // 1 MiB.
    const auto geometry = view.AskDisk(volume->Path(), &CDriveSnapshot::Geometry);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->bytesPerSector, 4096u);
    // 4 sectors of 4096 bytes make the same 16 KiB track as 32 sectors of 512.
    EXPECT_EQ(geometry->sectorsPerTrack, 4u);
    EXPECT_EQ(geometry->cylinders, 16u);
    EXPECT_EQ(geometry->sizeBytes, 16 * kMiB);
    EXPECT_FALSE(view.AskDisk(volume->Path(), &CDriveSnapshot::HardDiskInfo)) << "a loop device has no controller";

    // Letters: the attached image's partitions, then the loop disk's partitions (nodes from
    // partx), then the whole-disk NTFS.
    const int first = view.LetterOf(CDriveSource{disk->PartitionPath(1), 0, 0});
    // Partitions of a loop device have nodes of their own, so each source is a node's path with 0,
    // 0, while those of an attached image are byte ranges of the one file.
    const int second = view.LetterOf(CDriveSource{disk->PartitionPath(2), 0, 0});
    const int logical = view.LetterOf(CDriveSource{disk->PartitionPath(kMbrLogicalNumber), 0, 0});
    const int whole = view.LetterOf(CDriveSource{volume->Path(), 0, 0});
    const int imageFirst = view.LetterOf(CDriveSource{image, kMbrLayout[0].startSector * 512, kMbrLayout[0].sizeSectors * 512});
    ASSERT_GE(first, 2);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(logical, second + 1) << "the extended container gets no letter";
    EXPECT_EQ(view.LetterOf(CDriveSource{disk->PartitionPath(3), 0, 0}), -1);
    ASSERT_GE(whole, 2);
    ASSERT_GE(imageFirst, 2);
    EXPECT_LT(imageFirst, first) << "the attached image's partitions come first";
    EXPECT_GT(whole, imageFirst) << "whole-disk file systems come after every disk's partitions";

    const CDriveSource firstSource{disk->PartitionPath(1), 0, 0};
    const CDriveSource wholeSource{volume->Path(), 0, 0};
    const auto partition = view.AskLetter(firstSource, &CDriveSnapshot::PartitionInfo);
    ASSERT_TRUE(partition);
    // The source begins at 0 of its node, yet the start reported is the place on the whole disk,
    // 2048 * 512 = 1048576.
    EXPECT_EQ(partition->startBytes, kMbrLayout[0].startSector * 512);
    EXPECT_EQ(partition->lengthBytes, kMbrLayout[0].sizeSectors * 512);
    EXPECT_EQ(partition->type, 0x07);
    EXPECT_EQ(view.AskLetter(CDriveSource{disk->PartitionPath(2), 0, 0}, &CDriveSnapshot::PartitionInfo)
                  .value_or(CPartitionInfo{}).type, 0x0C);
    EXPECT_EQ(view.AskLetter(CDriveSource{disk->PartitionPath(kMbrLogicalNumber), 0, 0}, &CDriveSnapshot::PartitionInfo)
                  .value_or(CPartitionInfo{}).type, 0x06);
    const auto wholeInfo = view.AskLetter(wholeSource, &CDriveSnapshot::PartitionInfo);
    ASSERT_TRUE(wholeInfo);
    EXPECT_EQ(wholeInfo->type, 0x07);
    EXPECT_EQ(wholeInfo->lengthBytes, 16 * kMiB);
    EXPECT_EQ(view.AskLetter(wholeSource, &CDriveSnapshot::VolumeInfo).value_or(CVolumeInfo{}).label, "LOOPNTFS");

    // The partition's own counters, in KiB: a direct read of 1 MiB adds at least 1024.
    const auto countersBefore = view.AskLetter(firstSource, &CDriveSnapshot::LogicalPerformance);
    ASSERT_TRUE(countersBefore);
    {
        const auto reader = CSectorDevice::Open(CDriveSource{disk->PartitionPath(1), 0, 0}, DeviceAccess::Read);
        // The read must bypass the page cache. A read served from memory would not reach the
        // device and would leave its counters as they were.
        ASSERT_TRUE(reader && (*reader)->IsDirect());
        std::vector<std::uint8_t> buffer(kMiB);
        ASSERT_TRUE((*reader)->Read(2 * kMiB, buffer).Complete());
    }
    const auto countersAfter = view.AskLetter(firstSource, &CDriveSnapshot::LogicalPerformance);
    ASSERT_TRUE(countersAfter);
    EXPECT_GE(countersAfter->readKiB - countersBefore->readKiB, 1024u);
    // The upper bound catches a wrong unit: 1 MiB is 1024 KiB but 2048 sectors of 512 bytes, so a
    // counter left in sectors would fail here.
    EXPECT_LT(countersAfter->readKiB - countersBefore->readKiB, 2048u);
    // The disk's counter includes the reads of its partitions and is taken after theirs, so it
    // cannot be smaller.
    EXPECT_GE(view.AskDisk(disk->Path(), &CDriveSnapshot::PhysicalPerformance).value_or(CDiskPerformance{}).readKiB,
              countersAfter->readKiB);

    // Partitions removed: gone at the very next query (no other program can take the names of
    // partition nodes of a device the test holds).
    const std::string partitionPath = disk->PartitionPath(1);
    ASSERT_TRUE(disk->RemovePartitions());
    view = Take();
    EXPECT_EQ(view.LetterOf(CDriveSource{partitionPath, 0, 0}), -1);
    EXPECT_EQ(view.DiskOf(disk->Path()), volumePosition + 1) << "the disk itself stays";

    // Detached: gone at the very next query, unless another program takes the freed name
    // meanwhile; then it is rightly a disk again.
    const std::string diskPath = disk->Path();
    // Path and name are copied while the device is still attached, since both are needed after
    // Detach.
    const std::string kernelName = disk->KernelName();
    disk->Detach();
    const CFreedLoopName freed(kernelName);
    view = Take();
    // This is asked after the snapshot was taken. Asked before, it would miss a program that takes
    // the name in between.
    if (freed.StillFree()) {
        EXPECT_EQ(view.DiskOf(diskPath), -1);
    }
    EXPECT_EQ(view.DiskOf(volume->Path()), volumePosition);
}

// A mounted volume answers from statvfs of its mount point, as `stat -f` reports it.
TEST_F(DriveMapLoopTest, MountedVolumeCountsComeFromItsMountPoint)
{
    const std::string image = m_dir.File("ext4.img");
    std::string why;
    ASSERT_TRUE(FormatVolume(image, 32 * kMiB, Content::Ext4, "MOUNTED", &why)) << why;
    auto loop = CLoopDevice::Attach(image, "", false, &why);
    if (!loop)
        GTEST_SKIP() << "no loop device could be made: " << why;
    const std::string mountPoint = m_dir.File("mnt");
    std::filesystem::create_directory(mountPoint);
    // A kernel or container that refuses the mount says nothing about the map, so the case is
    // skipped and not failed.
    if (::mount(loop->Path().c_str(), mountPoint.c_str(), "ext4", MS_NOATIME, nullptr) != 0)
        GTEST_SKIP() << "cannot mount ext4 here: " << std::strerror(errno);
    // Unmounts on each way out of the test. It is declared after `loop` and so destroyed before
    // it: the mount goes before the device object. MNT_DETACH works even if something still has a
    // file open there.
    struct CUnmount
    {
        std::string path;
        ~CUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    WritePatternFile(mountPoint + "/payload", 2 * kMiB);
    // ext4 puts off allocating blocks for written data. Writing everything out first keeps the
    // free count from moving between the snapshot's answer and that of stat.
    RunCommand("sync");

    Attach({loop->Path()});
    const CMapView view = Take();
    const int letter = view.LetterOf(CDriveSource{loop->Path(), 0, 0});
    ASSERT_GE(letter, 2);
    std::string output;
    // %a counts the blocks free to ordinary users, without those reserved for root, and %S is the
    // unit that %b and %a are counted in.
    ASSERT_EQ(RunCommand("stat -f -c '%S %b %a %l' " + Quote(mountPoint), &output), 0);
    unsigned long long blockSize = 0, blocks = 0, available = 0, nameMax = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "%llu %llu %llu %llu", &blockSize, &blocks, &available, &nameMax), 4);
    const CDriveSource source{loop->Path(), 0, 0};
    const auto space = view.AskLetter(source, &CDriveSnapshot::FreeSpace);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->bytesPerSector, 512u);
    // The cluster is the file system's block expressed in sectors of 512 bytes; a block of 4096
    // bytes would be 8 of them.
    EXPECT_EQ(std::uint64_t{space->sectorsPerCluster} * space->bytesPerSector, blockSize);
    EXPECT_EQ(space->totalClusters, blocks);
    EXPECT_EQ(space->freeClusters, available);
    const auto info = view.AskLetter(source, &CDriveSnapshot::VolumeInfo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fileSystemName, "ext4");
    EXPECT_EQ(info->label, "MOUNTED");
    EXPECT_EQ(info->maxComponentLength, nameMax);
}

}  // namespace

// Two whole disks with a file system and no partitions: the letter of the first in the map's
// order is known while the second does not answer; the later letters wait for it.
TEST_F(DriveMapLoopTest, AWholeDisksLetterDoesNotWaitForALaterDiskThatDoesNotAnswer)
{
    std::string why;
    const std::string firstImage = m_dir.File("whole1.img");
    const std::string secondImage = m_dir.File("whole2.img");
    ASSERT_TRUE(FormatVolume(firstImage, 8 * kMiB, Content::Fat16, "WHOLEONE", &why)) << why;
    ASSERT_TRUE(FormatVolume(secondImage, 8 * kMiB, Content::Fat16, "WHOLETWO", &why)) << why;
    auto one = CLoopDevice::Attach(firstImage, "", false, &why);
    // The second device is tried only when the first was made, so `why` still tells the first
    // failure.
    auto two = one ? CLoopDevice::Attach(secondImage, "", false, &why) : std::nullopt;
    if (!one || !two)
        GTEST_SKIP() << "no two loop devices could be made: " << why;

    // A machine of these two disks alone, so that the host's own drives take no position.
    CMachineScan scan;
    // The scan holds names without the folder: "/dev/loop3" becomes "loop3".
    for (const CLoopDevice* loop : {&*one, &*two})
        scan.hardDisks.push_back(CScannedDisk{loop->Path().substr(std::strlen("/dev/")), false, false, {}, false});
    // The names are sorted as text, so "loop10" comes before "loop9" and the device made first
    // need not be the first disk. For that reason the positions are looked up below.
    std::sort(scan.hardDisks.begin(), scan.hardDisks.end(),
              [](const CScannedDisk& a, const CScannedDisk& b) { return a.kernelName < b.kernelName; });
    const auto reader = std::make_shared<CStuckReader>();
    const auto snapshot = std::make_shared<const CDriveSnapshot>(scan, std::vector<CAttached>{}, reader,
                                                                 std::vector<Sysfs::CMountEntry>{});
    int firstPosition = -1;
    int secondPosition = -1;
    for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n) {
        const std::string path = snapshot->PhysicalSource(n).value_or(CDriveSource{}).path;
        if (path == one->Path())
            firstPosition = n;
        if (path == two->Path())
            secondPosition = n;
    }
    ASSERT_GE(firstPosition, 0);
    ASSERT_GE(secondPosition, 0);
    const std::string earlier = firstPosition < secondPosition ? one->Path() : two->Path();
    const std::string later = firstPosition < secondPosition ? two->Path() : one->Path();
    // Sticks the disk before any letter is asked for; a probe that had already been answered would
    // have nothing left to wait for.
    reader->Stick(later);

    // The letters in order, up to the earlier disk's: none of them waits for the later disk.
    int letter = -1;
    // The test of `letter` ends the loop at the first hit. One step further would ask for the
    // later disk's letter, which waits for the stuck reader, and Release comes only after the
    // loop.
    for (int n = 0; n < CDriveMap::kLogicalPositions && letter < 0; ++n)
        if (snapshot->LogicalSource(n).value_or(CDriveSource{}).path == earlier)
            letter = n;
    ASSERT_GE(letter, 2);
    EXPECT_FALSE(snapshot->IsSettled(letter)) << "a whole disk's letter needs its probe";
    // Reading the volume, not just naming its letter, must also work while the other disk is
    // stuck.
    const auto volume = snapshot->VolumeInfo(letter);
    ASSERT_TRUE(volume);
    // The label proves that the answer came from the right disk: `one` was made from the image
    // labelled WHOLEONE, whichever position it got.
    EXPECT_EQ(volume->label, firstPosition < secondPosition ? "WHOLEONE" : "WHOLETWO");

    // The reader has to be released before the next query, since that letter depends on the disk
    // held back until now.
    reader->Release();
    EXPECT_EQ(snapshot->LogicalSource(letter + 1).value_or(CDriveSource{}).path, later);
}
