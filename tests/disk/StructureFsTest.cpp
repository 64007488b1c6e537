// The file-system structures, decoded from volumes the real formatters made and compared with
// what the tools of the field read from them (fsstat, ntfsinfo, dumpe2fs, blkid, cryptsetup);
// the findings of copies damaged with dd.
#include "StructureSupport.h"

#include "disk/structure/Structure.h"

#include <QRegularExpression>

#include <functional>

using namespace StructureTest;
using Structure::CDecoded;
using Structure::CFinding;
using Structure::CStructureReader;

namespace {

// Volume sizes are whole multiples of this, so each one divides evenly into sectors: 16 * kMiB is
// 32768 sectors of 512 bytes, or 4096 sectors of 4096.
constexpr std::uint64_t kMiB = 1 << 20;

// The first capture of `pattern` in `text`, or "(missing)".
QString Capture(const QString& text, const QString& pattern)
{
    // MultilineOption lets ^ and $ match at each line of a tool's output, not just at the ends of
    // the whole text; without it the anchored patterns would find nothing past the first line.
    // Only the first match counts. A miss gives a text that equals no decoded value, but
    // toULongLong() turns it into 0, so numeric comparisons see 0 for a line that was not found.
    const QRegularExpressionMatch match = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
    return match.hasMatch() ? match.captured(1).trimmed() : QStringLiteral("(missing)");
}

QString ToolOutput(const QString& program, const QStringList& arguments)
{
    const DiskFixtures::ToolResult result = DiskFixtures::Run(program, arguments);
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void. The
    // output is returned even after a failure, so the caller's comparisons still run and report
    // what they saw.
    EXPECT_TRUE(result.Ok()) << program.toStdString() << ": " << result.errors.toStdString();
    return result.output;
}

// Runs a shell command line of the test's own (the formatters that the fixture scripts do
// not know); false after a failure of the test.
bool Shell(const QString& command)
{
    // The command goes through sh -c because the callers need && and > in it. Quoting is theirs to
    // do: the shell splits whatever reaches it.
    const DiskFixtures::ToolResult result = DiskFixtures::Run(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    EXPECT_TRUE(result.Ok()) << command.toStdString() << ": " << result.errors.toStdString();
    return result.Ok();
}

// A bare volume, made in `dir`: by make-volume.sh for the kinds it knows, else by the formatter.
QString MakeVolume(const QTemporaryDir& dir, const QString& kind, std::uint64_t sizeBytes)
{
    // The name depends on the kind alone, so for the kinds formatted here a second volume of the
    // same kind in the same directory is made over the first one's file.
    const QString path = dir.filePath(kind + QStringLiteral(".img"));
    // This text carries its own quotes, so the templates below that take it leave its place
    // unquoted, while the passphrase file's path is quoted in the template. The quotes keep a
    // temporary path with blanks in one piece.
    const QString quoted = QStringLiteral("'%1'").arg(path);
    const QString size = QString::number(sizeBytes);
    const QString passphrase = dir.filePath(QStringLiteral("passphrase"));
    // printf writes the passphrase without a line end, because cryptsetup takes every byte of a
    // key file as key. The forced iteration count skips the timing run that would otherwise choose
    // one, which keeps the test quick. The text ends in a blank so that the LUKS type and then the
    // image can be appended. All three values go into one arg() call, which fills the places in a
    // single pass and does not look for markers inside the inserted paths.
    const QString luks = QStringLiteral("printf test-passphrase > '%1' && truncate -s %2 %3 && cryptsetup luksFormat -q "
                                        "--key-file '%1' --pbkdf-force-iterations 1000 ")
                             .arg(passphrase, size, quoted);
    // An empty path stands for failure here and for the other shell-made kinds; callers test for
    // it before they open the image.
    if (kind == QLatin1String("exfat"))
        return Shell(QStringLiteral("truncate -s %1 %2 && mkfs.exfat -L LBL %2").arg(size, quoted)) ? path : QString();
    if (kind == QLatin1String("swap"))
        return Shell(QStringLiteral("truncate -s %1 %2 && mkswap -L SWAPLBL %2").arg(size, quoted)) ? path : QString();
    if (kind == QLatin1String("luks1"))
        return Shell(luks + QStringLiteral("--type luks1 ") + quoted) ? path : QString();
    // PBKDF2 is named because LUKS2 normally uses Argon2, where the iteration count means passes
    // over a large block of memory and 1000 of them would be slow.
    if (kind == QLatin1String("luks2"))
        return Shell(luks + QStringLiteral("--type luks2 --pbkdf pbkdf2 ") + quoted) ? path : QString();
    return DiskFixtures::MakeFixture(QStringLiteral("make-volume.sh"),
                                     {QStringLiteral("-o"), kind + QStringLiteral(".img"), dir.path(), kind, size,
                                      QStringLiteral("LBL")});
}

// A volume image opened as a drive that is that volume (a letter), with what the drive map
// would say of it.
struct COpenVolume : COpenImage
{
    COpenVolume(const QString& path, const std::string& fileSystem) : COpenImage(path, false)
    {
        // The base constructor has run by now, and facts.sectorCount is read from it. The one
        // volume starts at sector 0 and covers the whole drive, so sector numbers of the volume
        // and of the drive are the same.
        facts.volumes.push_back({0, facts.sectorCount, fileSystem});
    }
};

// Each call builds its own reader, so no reader state passes from one lookup to the next. An empty
// result means that the sector was not recognised, which the tests treat as a failure before they
// dereference it.
std::optional<CDecoded> ExplainAt(const COpenImage& image, std::uint64_t sector)
{
    CStructureReader reader(*image.device, image.facts);
    return Structure::Explain(reader, sector);
}

std::vector<CFinding> CheckOf(const COpenImage& image)
{
    CStructureReader reader(*image.device, image.facts);
    return Structure::Check(reader);
}

// A missing field or link is recorded as a failure, and the result is then the largest 64-bit
// number, a sector that no image here reaches. Two missing links would compare equal, but the test
// has already failed by then.
std::uint64_t LinkOf(const CDecoded& decoded, const std::string& name)
{
    const Structure::CField* field = Field(decoded, name);
    EXPECT_TRUE(field && field->link) << name << " has no link";
    return field && field->link ? *field->link : ~std::uint64_t{0};
}

// Puts each finding on a line of its own. Comparing this text with an empty one, instead of
// testing the list for emptiness, makes a failure print what was found.
std::string FindingsText(const std::vector<CFinding>& findings)
{
    std::string text;
    for (const CFinding& finding : findings)
        text += finding.structure + " " + std::to_string(finding.sector) + " " + finding.text.toStdString() + "\n";
    return text;
}

// One volume of the table: how to make it, the drive map's name of it, and the structures it
// begins with.
struct CVolumeCase
{
    // Chooses the branch of MakeVolume and also forms the image's file name, so it must be a kind
    // that MakeVolume or its script knows.
    QString kind;
    std::uint64_t sizeBytes;
    // This is coarser than the kind: the three FAT widths share "vfat" and both LUKS versions
    // share "crypto_LUKS".
    std::string fileSystem;
    std::uint64_t sector;   // where the main structure begins
    std::string id;
};

// Only ext4 begins elsewhere than sector 0: its superblock lies at byte 1024, and 1024 / 512 is
// sector 2. LUKS2 gets 32 MiB because its default header areas alone take 16 MiB.
const CVolumeCase kVolumes[] = {
    {QStringLiteral("fat12"), 4 * kMiB, "vfat", 0, "fat-boot"},
    {QStringLiteral("fat16"), 32 * kMiB, "vfat", 0, "fat-boot"},
    {QStringLiteral("fat32"), 64 * kMiB, "vfat", 0, "fat-boot"},
    {QStringLiteral("exfat"), 16 * kMiB, "exfat", 0, "exfat-boot"},
    {QStringLiteral("ntfs"), 16 * kMiB, "ntfs", 0, "ntfs-boot"},
    {QStringLiteral("ext4"), 16 * kMiB, "ext4", 2, "ext-superblock"},
    {QStringLiteral("swap"), 8 * kMiB, "swap", 0, "swap"},
    {QStringLiteral("luks1"), 8 * kMiB, "crypto_LUKS", 0, "luks"},
    {QStringLiteral("luks2"), 32 * kMiB, "crypto_LUKS", 0, "luks"},
};

} // namespace

// Every volume: its main structure is recognised where it lies, each field lies inside the
// bytes read, every link stays on the drive, and a fresh volume has no finding.
TEST(StructureFs, EveryVolumeDecodesCleanly)
{
    QTemporaryDir dir;
    for (const CVolumeCase& volume : kVolumes) {
        SCOPED_TRACE(volume.kind.toStdString());
        const QString path = MakeVolume(dir, volume.kind, volume.sizeBytes);
        // An ASSERT leaves the whole test, so the kinds after a failing one are not tried in that
        // run; the EXPECTs further down let the loop go on.
        ASSERT_FALSE(path.isEmpty());
        const COpenVolume image(path, volume.fileSystem);
        const auto decoded = ExplainAt(image, volume.sector);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->id, volume.id);
        EXPECT_EQ(decoded->firstSector, volume.sector);
        EXPECT_FALSE(decoded->title.isEmpty());
        // Without a lower bound on the number of fields, the loop below would pass on a decode
        // that returned none.
        EXPECT_GT(decoded->fields.size(), 5u);
        for (const Structure::CField& field : decoded->fields) {
            // One operand is widened before the addition, so the sum is not formed in a narrower
            // type where it could wrap. The sum is an exclusive end: a field may finish exactly at
            // the end of the bytes.
            EXPECT_LE(std::size_t{field.offset} + field.length, decoded->bytes.size()) << field.name;
            if (field.link)
                EXPECT_LT(*field.link, image.facts.sectorCount) << field.name;
        }
        EXPECT_TRUE(decoded->findings.empty());
        // Explain reports the findings of one structure, Check those of the whole drive, so this
        // also covers the backups and tables that were not decoded above.
        EXPECT_EQ(FindingsText(CheckOf(image)), "");
    }
}

TEST(StructureFs, FatBootSectorsMatchFsstat)
{
    QTemporaryDir dir;
    for (const QString kind : {QStringLiteral("fat12"), QStringLiteral("fat16"), QStringLiteral("fat32")}) {
        SCOPED_TRACE(kind.toStdString());
        // The result is dereferenced without a test against the end, so the table must keep a row
        // for each of the three kinds in this loop.
        const CVolumeCase& volume = *std::find_if(std::begin(kVolumes), std::end(kVolumes),
                                                  [&](const CVolumeCase& v) { return v.kind == kind; });
        const QString path = MakeVolume(dir, kind, volume.sizeBytes);
        ASSERT_FALSE(path.isEmpty());
        const QString fsstat = ToolOutput(QStringLiteral("fsstat"), {path});
        const COpenVolume image(path, "vfat");
        const auto boot = ExplainAt(image, 0);
        ASSERT_TRUE(boot);
        EXPECT_EQ(FieldValue(*boot, "BS_OEMName"), Capture(fsstat, QStringLiteral("^OEM Name: (.*)$")).toStdString());
        // The field shows the serial in two halves with a dash, fsstat as one hexadecimal number:
        // 1A2B-3C4D has to become 0x1a2b3c4d before the two can be compared.
        EXPECT_EQ("0x" + QString::fromStdString(FieldValue(*boot, "BS_VolID")).remove('-').toLower().toStdString(),
                  Capture(fsstat, QStringLiteral("^Volume ID: (.*)$")).toStdString());
        EXPECT_EQ(FieldValue(*boot, "BS_VolLab"), "LBL");
        EXPECT_EQ(FieldValue(*boot, "BPB_BytsPerSec"), Capture(fsstat, QStringLiteral("^Sector Size: (\\d+)")).toStdString());
        // fsstat counts the FATs from 0 and the decoded fields from 1, so FAT1 is compared with
        // fsstat's FAT 0 and FAT2 with its FAT 1.
        EXPECT_EQ(std::to_string(LinkOf(*boot, "FAT1")), Capture(fsstat, QStringLiteral("^\\* FAT 0: (\\d+)")).toStdString());
        EXPECT_EQ(std::to_string(LinkOf(*boot, "FAT2")), Capture(fsstat, QStringLiteral("^\\* FAT 1: (\\d+)")).toStdString());
        // FAT32 keeps its root directory in a cluster chain, so the link hangs on the root
        // cluster's field. FAT12 and FAT16 have a fixed root area after the FATs, and there the
        // field with the entry count carries it.
        EXPECT_EQ(std::to_string(LinkOf(*boot, kind == QLatin1String("fat32") ? "BPB_RootClus" : "BPB_RootEntCnt")),
                  Capture(fsstat, QStringLiteral("Root Directory: (\\d+) -")).toStdString());
        if (kind == QLatin1String("fat32")) {
            EXPECT_EQ(std::to_string(LinkOf(*boot, "BPB_BkBootSec")),
                      Capture(fsstat, QStringLiteral("Backup Boot Sector: (\\d+)")).toStdString());
            const std::uint64_t fsInfoSector = LinkOf(*boot, "BPB_FSInfo");
            EXPECT_EQ(std::to_string(fsInfoSector), Capture(fsstat, QStringLiteral("FS Info Sector: (\\d+)")).toStdString());
            const auto fsInfo = ExplainAt(image, fsInfoSector);
            ASSERT_TRUE(fsInfo);
            EXPECT_EQ(fsInfo->id, "fat32-fsinfo");
            // fsstat counts the free sectors; with one sector a cluster they are the free clusters.
            EXPECT_EQ(FieldValue(*fsInfo, "FSI_Free_Count"),
                      Capture(fsstat, QStringLiteral("Free Sector Count \\(FS Info\\): (\\d+)")).toStdString());
            // Sector 6 is where the formatter puts the FAT32 backup. It has the same id as the
            // primary but another title, and its FAT1 link must come out equal: offsets count from
            // the start of the volume, not from the sector that holds the copy.
            const auto backup = ExplainAt(image, 6);
            ASSERT_TRUE(backup);
            EXPECT_EQ(backup->id, "fat-boot");
            EXPECT_NE(backup->title, boot->title);
            EXPECT_EQ(LinkOf(*backup, "FAT1"), LinkOf(*boot, "FAT1"));
        }
    }
}

// Each block makes its own volume and depends on none of the others, but an ASSERT that fails in
// one ends the test and the later blocks do not run.
TEST(StructureFs, ExfatNtfsExtSwapAndLuksMatchTheirTools)
{
    QTemporaryDir dir;
    {
        const QString path = MakeVolume(dir, QStringLiteral("exfat"), 16 * kMiB);
        ASSERT_FALSE(path.isEmpty());
        const QString fsstat = ToolOutput(QStringLiteral("fsstat"), {path});
        const COpenVolume image(path, "exfat");
        const auto boot = ExplainAt(image, 0);
        ASSERT_TRUE(boot);
        // fsstat prints the serial's bytes without their leading zeros (FB7B-FE09 as "fb7b-fe9"),
        // so the serial is compared with libblkid's.
        EXPECT_EQ(QString::fromStdString(FieldValue(*boot, "VolumeSerialNumber")).toLower(),
                  ToolOutput(QStringLiteral("blkid"), {QStringLiteral("-p"), QStringLiteral("-o"), QStringLiteral("value"),
                                                      QStringLiteral("-s"), QStringLiteral("UUID"), path})
                      .trimmed()
                      .toLower());
        EXPECT_EQ(FieldValue(*boot, "FileSystemRevision"), "1.00");
        EXPECT_EQ(std::to_string(LinkOf(*boot, "FatOffset")), Capture(fsstat, QStringLiteral("^\\* FAT 1: (\\d+)")).toStdString());
        EXPECT_EQ(std::to_string(LinkOf(*boot, "ClusterHeapOffset")),
                  Capture(fsstat, QStringLiteral("Cluster Heap: (\\d+)")).toStdString());
        EXPECT_EQ(std::to_string(LinkOf(*boot, "FirstClusterOfRootDirectory")),
                  Capture(fsstat, QStringLiteral("Root Directory: (\\d+) -")).toStdString());
        // An exFAT boot region is 12 sectors long with its checksum in the last, so the main
        // region's is in sector 11 and the backup's in 11 + 12 = 23. The backup region itself
        // begins at sector 12.
        for (const std::uint64_t sector : {11, 23}) {
            const auto checksum = ExplainAt(image, sector);
            ASSERT_TRUE(checksum) << sector;
            EXPECT_EQ(checksum->id, "exfat-checksum");
            EXPECT_TRUE(checksum->findings.empty());
        }
        const auto backup = ExplainAt(image, 12);
        ASSERT_TRUE(backup);
        EXPECT_EQ(LinkOf(*backup, "FatOffset"), LinkOf(*boot, "FatOffset"));
    }
    {
        const QString path = MakeVolume(dir, QStringLiteral("ntfs"), 16 * kMiB);
        ASSERT_FALSE(path.isEmpty());
        const QString ntfsinfo = ToolOutput(QStringLiteral("ntfsinfo"), {QStringLiteral("-m"), QStringLiteral("-f"), path});
        const QString fsstat = ToolOutput(QStringLiteral("fsstat"), {path});
        const COpenVolume image(path, "ntfs");
        const auto boot = ExplainAt(image, 0);
        ASSERT_TRUE(boot);
        // ntfsinfo gives positions in clusters and links count sectors. With 4096-byte clusters
        // this factor is 8, so cluster 4 becomes sector 32.
        const std::uint64_t clusterSectors = Capture(ntfsinfo, QStringLiteral("Cluster Size: (\\d+)")).toULongLong() / 512;
        EXPECT_EQ(LinkOf(*boot, "MftClusterNumber"),
                  Capture(ntfsinfo, QStringLiteral("LCN of Data Attribute for FILE_MFT: (\\d+)")).toULongLong() * clusterSectors);
        EXPECT_EQ(LinkOf(*boot, "MftMirrClusterNumber"),
                  Capture(ntfsinfo, QStringLiteral("LCN of Data Attribute for File_MFTMirr: (\\d+)")).toULongLong() *
                      clusterSectors);
        EXPECT_EQ(FieldValue(*boot, "VolumeSerialNumber"),
                  "0x" + Capture(fsstat, QStringLiteral("^Volume Serial Number: (.*)$")).toStdString());
        // A negative value is a power of two in bytes rather than a number of clusters: -10 stands
        // for 2^10 = 1024 bytes a record.
        EXPECT_EQ(FieldValue(*boot, "ClustersPerFileRecordSegment"),
                  "-10 (" + Capture(ntfsinfo, QStringLiteral("MFT Record Size: (\\d+)")).toStdString() + " bytes)");
        // The backup lies in the volume's last sector, which TotalSectors leaves out.
        const std::uint64_t last = image.facts.sectorCount - 1;
        // A count that leaves out the last sector is also that sector's number: of 32768 sectors
        // the field counts 32767, and the backup is in sector 32767.
        EXPECT_EQ(LinkOf(*boot, "TotalSectors"), last);
        // fsstat prints a range that starts at 0, so its last number is one less than the count,
        // hence the + 1.
        EXPECT_EQ(FieldValue(*boot, "TotalSectors"),
                  std::to_string(Capture(fsstat, QStringLiteral("Total Sector Range: 0 - (\\d+)")).toULongLong() + 1));
        const auto backup = ExplainAt(image, last);
        ASSERT_TRUE(backup);
        EXPECT_EQ(backup->id, "ntfs-boot");
        EXPECT_EQ(LinkOf(*backup, "MftClusterNumber"), LinkOf(*boot, "MftClusterNumber"));
    }
    {
        const QString path = MakeVolume(dir, QStringLiteral("ext4"), 16 * kMiB);
        ASSERT_FALSE(path.isEmpty());
        const QString header = ToolOutput(QStringLiteral("dumpe2fs"), {QStringLiteral("-h"), path});
        const QString groups = ToolOutput(QStringLiteral("dumpe2fs"), {path});
        const COpenVolume image(path, "ext4");
        const auto sb = ExplainAt(image, 2);
        ASSERT_TRUE(sb);
        EXPECT_EQ(FieldValue(*sb, "s_uuid"), Capture(header, QStringLiteral("^Filesystem UUID: +(.*)$")).toStdString());
        EXPECT_EQ(FieldValue(*sb, "s_volume_name"), Capture(header, QStringLiteral("^Filesystem volume name: +(.*)$")).toStdString());
        EXPECT_EQ(FieldValue(*sb, "s_blocks_count_lo"), Capture(header, QStringLiteral("^Block count: +(\\d+)")).toStdString());
        EXPECT_EQ(FieldValue(*sb, "s_inodes_count"), Capture(header, QStringLiteral("^Inode count: +(\\d+)")).toStdString());
        EXPECT_EQ(FieldValue(*sb, "s_blocks_per_group"), Capture(header, QStringLiteral("^Blocks per group: +(\\d+)")).toStdString());
        EXPECT_EQ(FieldValue(*sb, "s_magic"), "0xEF53");
        // 1024-byte blocks: block b is sectors 2b and 2b + 1.
        const std::uint64_t descriptors = LinkOf(*sb, "GroupDescriptors");
        EXPECT_EQ(descriptors / 2, Capture(groups, QStringLiteral("Group descriptors at (\\d+)-")).toULongLong());
        const auto table = ExplainAt(image, descriptors);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->id, "ext-group-descriptors");
        EXPECT_EQ(LinkOf(*table, "Group[0].bg_block_bitmap") / 2,
                  Capture(groups, QStringLiteral("Block bitmap at (\\d+) ")).toULongLong());
        EXPECT_EQ(LinkOf(*table, "Group[0].bg_inode_table") / 2,
                  Capture(groups, QStringLiteral("Inode table at (\\d+)-")).toULongLong());
        // The pattern starts at the line of group 1 and then skips as few whole lines as it can to
        // the next inode bitmap. Searching for the bitmap alone would capture group 0's.
        EXPECT_EQ(LinkOf(*table, "Group[1].bg_inode_bitmap") / 2,
                  Capture(groups, QStringLiteral("Group 1:[^\\n]*\\n(?:.*\\n)*?  Inode bitmap at (\\d+) ")).toULongLong());
        // The first backup, at the start of group 1 (block 8193).
        const auto backup = ExplainAt(image, 8193 * 2);
        ASSERT_TRUE(backup);
        EXPECT_EQ(backup->id, "ext-superblock");
        // With 1024-byte blocks group 0 starts at block 1 and holds 8192 blocks, so group 1 starts
        // at 8193. Each copy records the group it lies in, which shows that the backup was decoded
        // and not the primary.
        EXPECT_EQ(FieldValue(*backup, "s_block_group_nr"), "1");
    }
    {
        const QString path = MakeVolume(dir, QStringLiteral("swap"), 8 * kMiB);
        ASSERT_FALSE(path.isEmpty());
        const QMap<QString, QString> blkid = DiskFixtures::Blkid(path);
        const COpenVolume image(path, "swap");
        // The swap header fills one 4096-byte page, sectors 0 to 7, with the magic at its very
        // end. A sector from the middle or the end must lead to the same header, starting at
        // sector 0.
        for (const std::uint64_t sector : {0, 2, 7}) {
            const auto header = ExplainAt(image, sector);
            ASSERT_TRUE(header) << sector;
            EXPECT_EQ(header->firstSector, 0u);
            EXPECT_EQ(FieldValue(*header, "sws_uuid"), blkid.value(QStringLiteral("UUID")).toStdString());
            EXPECT_EQ(FieldValue(*header, "sws_volume"), blkid.value(QStringLiteral("LABEL")).toStdString());
            EXPECT_EQ(FieldValue(*header, "version"), blkid.value(QStringLiteral("VERSION")).toStdString());
            EXPECT_EQ(FieldValue(*header, "magic"), "SWAPSPACE2");
        }
    }
    for (const QString kind : {QStringLiteral("luks1"), QStringLiteral("luks2")}) {
        SCOPED_TRACE(kind.toStdString());
        // These sizes repeat those of kVolumes; 8 MiB would not hold the default LUKS2 header
        // areas.
        const QString path = MakeVolume(dir, kind, kind == QLatin1String("luks1") ? 8 * kMiB : 32 * kMiB);
        ASSERT_FALSE(path.isEmpty());
        const QString dump = ToolOutput(QStringLiteral("cryptsetup"), {QStringLiteral("luksDump"), path});
        const COpenVolume image(path, "crypto_LUKS");
        const auto header = ExplainAt(image, 0);
        ASSERT_TRUE(header);
        EXPECT_EQ(FieldValue(*header, "version"), Capture(dump, QStringLiteral("^Version:\\s+(\\d+)")).toStdString());
        EXPECT_EQ(FieldValue(*header, "uuid"), Capture(dump, QStringLiteral("^UUID:\\s+(\\S+)")).toStdString());
        if (kind == QLatin1String("luks1")) {
            EXPECT_EQ(FieldValue(*header, "cipher-name"), Capture(dump, QStringLiteral("^Cipher name:\\s+(\\S+)")).toStdString());
            EXPECT_EQ(FieldValue(*header, "cipher-mode"), Capture(dump, QStringLiteral("^Cipher mode:\\s+(\\S+)")).toStdString());
            EXPECT_EQ(FieldValue(*header, "hash-spec"), Capture(dump, QStringLiteral("^Hash spec:\\s+(\\S+)")).toStdString());
            // LUKS1 counts its payload offset in 512-byte sectors, so the dump's number is
            // compared with the link as it stands.
            EXPECT_EQ(LinkOf(*header, "payload-offset"), Capture(dump, QStringLiteral("^Payload offset:\\s+(\\d+)")).toULongLong());
            // luksFormat fills only the first key slot, so slot 0 shows as enabled and slot 1 as
            // disabled.
            EXPECT_EQ(FieldValue(*header, "key-slot[0].active"), "0x00AC71F3 ENABLED");
            EXPECT_EQ(FieldValue(*header, "key-slot[0].iterations"),
                      Capture(dump, QStringLiteral("Key Slot 0: ENABLED\\s+Iterations:\\s+(\\d+)")).toStdString());
            EXPECT_EQ(FieldValue(*header, "key-slot[1].active"), "0x0000DEAD DISABLED");
        } else {
            EXPECT_EQ(FieldValue(*header, "seqid"), Capture(dump, QStringLiteral("^Epoch:\\s+(\\d+)")).toStdString());
            const QString metadata = Capture(dump, QStringLiteral("^Metadata area:\\s+(\\d+)"));
            EXPECT_EQ(FieldValue(*header, "hdr_size"), metadata.toStdString());
            // The second header follows directly on the first, so the size of the first, in bytes,
            // is where the second begins: a size of 16384 bytes leads to sector 32. In the second
            // header the link on hdr_offset leads back to sector 0.
            const auto secondary = ExplainAt(image, LinkOf(*header, "hdr_size"));
            ASSERT_TRUE(secondary);
            EXPECT_EQ(secondary->id, "luks");
            EXPECT_NE(secondary->title, header->title);
            EXPECT_EQ(LinkOf(*secondary, "hdr_offset"), 0u);
        }
    }
}

namespace {

// One kind of damage made with dd on a fresh copy, and what the check must say of it.
struct CDamageCase
{
    const char* what;
    QString kind;
    std::uint64_t sizeBytes;
    std::string fileSystem;
    qint64 offset;              // bytes of the volume overwritten
    // Empty bytes mark the case of the second FAT, whose place is known only once the volume
    // exists; offset and sector of that row are then not used. A plain string literal ends at its
    // first zero byte, so rows that write zeros build the array by length or from hexadecimal.
    QByteArray bytes;
    std::string structure;      // of the finding
    std::uint64_t sector;       // of the finding
    // Empty when neither copy can be called the good one: two FATs that differ have no checksum to
    // decide between them.
    std::optional<std::uint64_t> goodCopy;
    const char* evidence;       // a word the finding's text holds
};

} // namespace

// Each case makes a volume, overwrites some bytes and expects exactly one finding. In the ext4 row
// the bytes 00 3F replace the low half of a little-endian block count: 16 MiB in 1024-byte blocks
// is 16384, or 0x4000, and becomes 0x3F00, or 16128.
TEST(StructureFs, DamageIsFoundWithItsEvidenceAndTheGoodCopy)
{
    // ntfs.img has 32768 sectors, its backup boot sector the last; ext4's first backup
    // superblock is in block 8193 (sector 16386).
    const CDamageCase cases[] = {
        {"FAT32 label changed in the boot sector", QStringLiteral("fat32"), 64 * kMiB, "vfat", 71, "DAMAGED    ",
         "fat-boot", 0, 6, "BS_VolLab"},
        {"FAT32 backup boot sector zeroed", QStringLiteral("fat32"), 64 * kMiB, "vfat", 6 * 512, QByteArray(512, 0),
         "fat-boot", 6, 0, "6"},
        {"FAT32 primary boot sector zeroed", QStringLiteral("fat32"), 64 * kMiB, "vfat", 0, QByteArray(512, 0),
         "fat-boot", 0, 6, "6"},
        {"FAT16 second FAT changed in two sectors", QStringLiteral("fat16"), 32 * kMiB, "vfat", 0, {}, "fat", 0,
         std::nullopt, "2"},
        {"NTFS serial changed in the boot sector", QStringLiteral("ntfs"), 16 * kMiB, "ntfs", 72, "\x01\x02\x03\x04",
         "ntfs-boot", 0, 32767, "VolumeSerialNumber"},
        {"NTFS backup boot sector zeroed", QStringLiteral("ntfs"), 16 * kMiB, "ntfs", 32767 * 512,
         QByteArray(512, 0), "ntfs-boot", 32767, 0, "32767"},
        {"exFAT boot code changed", QStringLiteral("exfat"), 16 * kMiB, "exfat", 200, "\xFF", "exfat-checksum", 11, 12,
         "11"},
        {"ext4 block count changed in the primary superblock", QStringLiteral("ext4"), 16 * kMiB, "ext4", 1024 + 4,
         QByteArray::fromHex("003f"), "ext-superblock", 2, 16386, "s_blocks_count_lo"},
    };
    QTemporaryDir dir;
    for (const CDamageCase& damage : cases) {
        SCOPED_TRACE(damage.what);
        const QString path = MakeVolume(dir, damage.kind, damage.sizeBytes);
        ASSERT_FALSE(path.isEmpty());
        std::uint64_t sector = damage.sector;
        if (damage.bytes.isEmpty()) {
            // Two sectors of the second FAT, where it begins: find it from the boot sector.
            const COpenVolume fresh(path, damage.fileSystem);
            const auto boot = ExplainAt(fresh, 0);
            ASSERT_TRUE(boot);
            // The changes go to the second and the fifth sector of this FAT, where an empty volume
            // has free entries of 0, so writing a 1 makes a difference. One finding must cover
            // both: it names the first differing sector, and its text holds the count, 2.
            sector = LinkOf(*boot, "FAT2") + 1;
            Patch(path, static_cast<qint64>(sector * 512), QByteArray(1, '\x01'));
            Patch(path, static_cast<qint64>((sector + 3) * 512), QByteArray(1, '\x01'));
        } else {
            Patch(path, damage.offset, damage.bytes);
        }
        // The image is opened only after the patch, so that the check reads the damaged bytes
        // through a new device.
        const COpenVolume image(path, damage.fileSystem);
        const std::vector<CFinding> findings = CheckOf(image);
        // ASSERT guards the indexing below. The exact count also shows that one damaged copy does
        // not bring further findings about the structures it points to.
        ASSERT_EQ(findings.size(), 1u) << FindingsText(findings);
        EXPECT_EQ(findings[0].structure, damage.structure);
        EXPECT_EQ(findings[0].sector, sector);
        EXPECT_EQ(findings[0].goodCopy, damage.goodCopy);
        EXPECT_TRUE(findings[0].text.contains(QLatin1String(damage.evidence))) << findings[0].text.toStdString();
    }
}

// A partitioned disk: the links of a volume's structures are the disk's sectors when the drive
// shown is the disk, and the volume's when it is the letter.
TEST(StructureFs, LinksCountInTheSectorsOfTheDriveShown)
{
    QTemporaryDir dir;
    const QString path = DiskFixtures::MakeFixture(
        QStringLiteral("make-disk.sh"),
        {dir.path(), QStringLiteral("mbr"), QStringLiteral("160M"), QStringLiteral("2048:133120:c:fat32:DISKFAT"),
         QStringLiteral("135168:32768:7:ntfs:DISKNTFS")});
    ASSERT_FALSE(path.isEmpty());
    COpenImage disk(path);
    // These numbers must agree with the arguments given to the script above. The volumes touch:
    // 2048 + 133120 = 135168.
    disk.facts.volumes = {{2048, 133120, "vfat"}, {135168, 32768, "ntfs"}};
    const auto fat = ExplainAt(disk, 2048);
    ASSERT_TRUE(fat);
    EXPECT_EQ(fat->id, "fat-boot");
    EXPECT_EQ(LinkOf(*fat, "BPB_BkBootSec"), 2048u + 6);
    EXPECT_EQ(LinkOf(*fat, "BPB_FSInfo"), 2048u + 1);
    // The first FAT follows the reserved sectors: with 32 of them it would start at disk sector
    // 2048 + 32 = 2080.
    EXPECT_EQ(LinkOf(*fat, "FAT1"), 2048u + std::stoull(FieldValue(*fat, "BPB_RsvdSecCnt")));
    const auto backup = ExplainAt(disk, 2048 + 6);
    ASSERT_TRUE(backup);
    EXPECT_EQ(LinkOf(*backup, "FAT1"), LinkOf(*fat, "FAT1"));
    const auto ntfs = ExplainAt(disk, 135168);
    ASSERT_TRUE(ntfs);
    EXPECT_EQ(LinkOf(*ntfs, "TotalSectors"), 135168u + 32768 - 1);
    // The $MFT is at cluster 4 with 8 sectors a cluster, so on the disk it begins at sector 135168
    // + 32 = 135200.
    EXPECT_EQ(LinkOf(*ntfs, "MftClusterNumber"), 135168u + 4 * 8);
    EXPECT_EQ(FindingsText(CheckOf(disk)), "");

    // The NTFS volume alone, as its letter shows it.
    const QString volumePath = DiskFixtures::ExtractVolume(path, 135168 * 512, 32768 * 512, dir.filePath(QStringLiteral("ntfs.img")));
    ASSERT_FALSE(volumePath.isEmpty());
    // These are the same bytes as on the disk, but the volume now begins at sector 0, so the links
    // lose the 135168 that they had above.
    const COpenVolume letter(volumePath, "ntfs");
    const auto alone = ExplainAt(letter, 0);
    ASSERT_TRUE(alone);
    EXPECT_EQ(LinkOf(*alone, "MftClusterNumber"), 4u * 8);
    EXPECT_EQ(LinkOf(*alone, "TotalSectors"), 32767u);
}

// Drives of 4096-byte sectors: a structure smaller than a sector begins inside one (the ext
// superblock at byte 1024 of sector 0), and links count the drive's sectors.
TEST(StructureFs, FourKibibyteSectors)
{
    QTemporaryDir dir;
    const QString ntfsPath = DiskFixtures::MakeFixture(
        QStringLiteral("make-volume.sh"),
        {QStringLiteral("-s"), QStringLiteral("4096"), QStringLiteral("-o"), QStringLiteral("ntfs4k.img"), dir.path(),
         QStringLiteral("ntfs"), QStringLiteral("32M")});
    ASSERT_FALSE(ntfsPath.isEmpty());
    const QString extPath = dir.filePath(QStringLiteral("ext4k.img"));
    // The 4096-byte block size makes a block as large as a sector here, so dumpe2fs's block
    // numbers can be compared with links without the halving that 1024-byte blocks need.
    ASSERT_TRUE(Shell(QStringLiteral("truncate -s 64M '%1' && mkfs.ext4 -q -F -b 4096 '%1'").arg(extPath)));

    // The constructor fills in the facts before the sector size is changed, so everything counted
    // in sectors is set again, the count before the volume that uses it. For 32 MiB that gives
    // 8192 sectors instead of 65536.
    const auto open4k = [](const QString& path, const std::string& fileSystem) {
        COpenVolume image(path, fileSystem);
        image.facts.sectorSize = 4096;
        image.facts.sectorCount = image.device->SizeBytes() / 4096;
        image.facts.volumes = {{0, image.facts.sectorCount, fileSystem}};
        return image;
    };
    {
        const COpenVolume image = open4k(ntfsPath, "ntfs");
        const QString ntfsinfo = ToolOutput(QStringLiteral("ntfsinfo"), {QStringLiteral("-m"), QStringLiteral("-f"), ntfsPath});
        const auto boot = ExplainAt(image, 0);
        ASSERT_TRUE(boot);
        EXPECT_EQ(FieldValue(*boot, "BytesPerSector"), "4096");
        // One sector a cluster: the $MFT's cluster is its sector.
        EXPECT_EQ(LinkOf(*boot, "MftClusterNumber"),
                  Capture(ntfsinfo, QStringLiteral("LCN of Data Attribute for FILE_MFT: (\\d+)")).toULongLong());
        EXPECT_EQ(LinkOf(*boot, "TotalSectors"), image.facts.sectorCount - 1);
        EXPECT_EQ(FindingsText(CheckOf(image)), "");
    }
    {
        const COpenVolume image = open4k(extPath, "ext4");
        const QString groups = ToolOutput(QStringLiteral("dumpe2fs"), {extPath});
        // Byte 1024 is still inside the first 4096-byte sector, so the superblock is asked for at
        // sector 0 and not at 2.
        const auto sb = ExplainAt(image, 0);
        ASSERT_TRUE(sb);
        EXPECT_EQ(sb->id, "ext-superblock");
        const Structure::CField* magic = Field(*sb, "s_magic");
        ASSERT_TRUE(magic);
        // Field offsets count from the start of the decoded bytes, here the start of the sector,
        // and not from the superblock: 1024 + 56 = 1080.
        EXPECT_EQ(magic->offset, 1024u + 0x38);
        // The magic 0xEF53 is stored with its low byte first, so the byte at its offset is 0x53.
        EXPECT_EQ(sb->bytes[magic->offset], 0x53);
        const std::uint64_t descriptors = LinkOf(*sb, "GroupDescriptors");
        EXPECT_EQ(descriptors, Capture(groups, QStringLiteral("Group descriptors at (\\d+)-")).toULongLong());
        const auto table = ExplainAt(image, descriptors);
        ASSERT_TRUE(table);
        EXPECT_EQ(LinkOf(*table, "Group[0].bg_inode_table"),
                  Capture(groups, QStringLiteral("Inode table at (\\d+)-")).toULongLong());
        EXPECT_EQ(FindingsText(CheckOf(image)), "");
    }
}
