// The record reader on real volumes: mkntfs formats them, ntfs-3g writes the files
// (tests/fixtures/make-ntfs-files.sh, as root), and The Sleuth Kit (istat, fls) tells the
// names and times each record must show. Also on loop devices with 4096-byte sectors, where
// the fix-up stride stays 512 bytes.
#include "platform/SectorDevice.h"
#include "support/DiskFixtures.h"
#include "support/LanguageGuard.h"
#include "tools/ntfs/NtfsRecord.h"
#include "tools/ntfs/NtfsText.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <map>
#include <memory>

using namespace DiskFixtures;

namespace {

// What istat says about one MFT entry.
struct IstatEntry
{
    QStringList headerTimes;  // $STANDARD_INFORMATION, "YYYY-MM-DD HH:MM:SS.fffffff"
    QStringList names;        // $FILE_NAME attributes, in attribute order
    std::vector<QStringList> nameTimes;
    int dataAttributes = 0;
    std::vector<std::uint64_t> indexClusters; // $INDEX_ALLOCATION runs
};

IstatEntry Istat(const QString& image, std::uint64_t entry)
{
    const ToolResult result =
        DiskFixtures::Run(QStringLiteral("istat"), {QStringLiteral("-z"), QStringLiteral("UTC"), image, QString::number(entry)});
    EXPECT_TRUE(result.Ok()) << result.errors.toStdString();
    IstatEntry parsed;
    QStringList* times = nullptr;
    bool inIndexAllocation = false;
    const QRegularExpression time(QStringLiteral("^(Created|File Modified|MFT Modified|Accessed):\\s+(\\S+ \\S+)"));
    for (const QString& line : result.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("$STANDARD_INFORMATION Attribute Values"))) {
            times = &parsed.headerTimes;
        } else if (line.startsWith(QLatin1String("$FILE_NAME Attribute Values"))) {
            parsed.nameTimes.emplace_back();
            times = &parsed.nameTimes.back();
        } else if (line.startsWith(QLatin1String("Name: ")) && times && times != &parsed.headerTimes) {
            parsed.names << line.mid(6);
        } else if (const QRegularExpressionMatch match = time.match(line); match.hasMatch() && times) {
            // 9 fraction digits; the FILETIME has 7.
            *times << match.captured(2).left(27);
        } else if (line.startsWith(QLatin1String("Type: "))) {
            times = nullptr;
            parsed.dataAttributes += line.startsWith(QLatin1String("Type: $DATA")) ? 1 : 0;
            inIndexAllocation = line.startsWith(QLatin1String("Type: $INDEX_ALLOCATION"));
        } else if (inIndexAllocation) {
            for (const QString& cluster : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                parsed.indexClusters.push_back(cluster.toULongLong());
        }
    }
    return parsed;
}

// fls: the names of a directory, and the MFT entry of each.
std::map<QString, std::uint64_t> Fls(const QString& image, std::uint64_t directory)
{
    const ToolResult result = DiskFixtures::Run(QStringLiteral("fls"), {image, QString::number(directory)});
    EXPECT_TRUE(result.Ok()) << result.errors.toStdString();
    std::map<QString, std::uint64_t> names;
    const QRegularExpression line(QStringLiteral("^\\S/\\S (\\d+)-\\d+-\\d+:\\t(.*)$"));
    for (const QString& text : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (const QRegularExpressionMatch match = line.match(text); match.hasMatch())
            names[match.captured(2)] = match.captured(1).toULongLong();
    return names;
}

std::uint64_t FsstatNumber(const QString& output, const char* label)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s*(\\d+)")).match(output);
    EXPECT_TRUE(match.hasMatch()) << label;
    return match.captured(1).toULongLong();
}

// A volume made by the fixture and where The Sleuth Kit places its records.
struct Volume
{
    QTemporaryDir dir;
    QString image;
    std::uint64_t entryBytes = 0;
    std::uint64_t clusterBytes = 0;
    std::uint64_t sectorBytes = 0;
    std::vector<std::uint64_t> mftClusters;

    explicit Volume(int sectorSize)
    {
        image = MakeFixture(QStringLiteral("make-ntfs-files.sh"), {dir.path(), QString::number(sectorSize)});
        const ToolResult fsstat = DiskFixtures::Run(QStringLiteral("fsstat"), {image});
        entryBytes = FsstatNumber(fsstat.output, "Size of MFT Entries");
        clusterBytes = FsstatNumber(fsstat.output, "Cluster Size");
        sectorBytes = FsstatNumber(fsstat.output, "Sector Size");
        const ToolResult mft = DiskFixtures::Run(QStringLiteral("istat"), {image, QStringLiteral("0")});
        bool inData = false;
        for (const QString& line : mft.output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Type: ")))
                inData = line.startsWith(QLatin1String("Type: $DATA"));
            else if (inData)
                for (const QString& cluster : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    mftClusters.push_back(cluster.toULongLong());
        }
    }

    // Byte offset of MFT entry `entry` in the image.
    std::uint64_t EntryByte(std::uint64_t entry) const
    {
        const std::uint64_t inMft = entry * entryBytes;
        return mftClusters.at(inMft / clusterBytes) * clusterBytes + inMft % clusterBytes;
    }
};

class NtfsVolume : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto why = LoopDevice::Unavailable())
            GTEST_SKIP() << *why << " (the fixture mounts its volume through ntfs-3g)";
        if (!DiskFixtures::Run(QStringLiteral("istat"), {QStringLiteral("-V")}).Ok())
            GTEST_SKIP() << "The Sleuth Kit is missing (Debian package sleuthkit)";
    }
};

QStringList NamesOf(const CNtfsRecordInfo& info)
{
    QStringList names;
    for (const CNtfsEntry* entry : info.NameEntries())
        names << NtfsText::Name(*entry->name);
    return names;
}

QStringList TimeTexts(const Ntfs::Times& times)
{
    QStringList texts;
    for (const auto& time : times)
        texts << QString::fromStdString(time ? Ntfs::FileTimeIsoText(*time).value_or("?") : "missing");
    return texts;
}

// The record of `entry` on `device` matches what istat says about it.
void ExpectRecordAsIstat(CSectorDevice& device, std::uint32_t bytesPerSector, const Volume& volume,
                         std::uint64_t entry)
{
    SCOPED_TRACE("MFT entry " + std::to_string(entry));
    const std::uint64_t byte = volume.EntryByte(entry);
    ASSERT_EQ(byte % bytesPerSector, 0u);
    const Ntfs::CRecordLoad load = Ntfs::LoadRecord(device, bytesPerSector, byte / bytesPerSector);
    ASSERT_EQ(load.status, Ntfs::LoadStatus::Loaded);
    EXPECT_EQ(load.sectorCount, Ntfs::RecordSectors(static_cast<std::uint32_t>(volume.entryBytes), bytesPerSector));
    EXPECT_FALSE(load.info.fixupMismatch);
    EXPECT_FALSE(load.info.damaged);
    const IstatEntry expected = Istat(volume.image, entry);
    EXPECT_EQ(TimeTexts(load.info.headerTimes), expected.headerTimes);
    EXPECT_EQ(NamesOf(load.info), expected.names);
    const auto rows = load.info.NameEntries();
    ASSERT_EQ(rows.size(), expected.nameTimes.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(TimeTexts(rows[i]->times), expected.nameTimes[i]) << "name " << i;
    int dataEntries = 0;
    for (const CNtfsEntry& collected : load.info.entries)
        dataEntries += collected.type == Ntfs::kData ? 1 : 0;
    EXPECT_EQ(dataEntries, expected.dataAttributes);
}

std::unique_ptr<CSectorDevice> OpenImage(const QString& image)
{
    COpenResult opened = CSectorDevice::Open(CDriveSource{image.toStdString()}, DeviceAccess::Read);
    return opened ? std::move(*opened) : nullptr;
}

TEST_F(NtfsVolume, FileRecordsShowTheNamesAndTimesIstatReports)
{
    const Volume volume(512);
    ASSERT_FALSE(volume.mftClusters.empty());
    const auto root = Fls(volume.image, 5);
    auto device = OpenImage(volume.image);
    ASSERT_TRUE(device);
    // Long and DOS names, non-Latin letters, hard links, an object id with named streams,
    // markup in a name, directories (their $INDEX_ROOT and $INDEX_ALLOCATION walked past).
    for (const char* name : {"A long file name for the record reader.txt", "Ελληνικά файл 日本語.txt", "link one.txt",
                             "streams.txt", "<b>not bold<", "small", "large"}) {
        ASSERT_TRUE(root.count(QString::fromUtf8(name))) << name;
        ExpectRecordAsIstat(*device, 512, volume, root.at(QString::fromUtf8(name)));
    }
}

TEST_F(NtfsVolume, IndexRecordsListTheNamesFlsReports)
{
    const Volume volume(512);
    const auto root = Fls(volume.image, 5);
    auto device = OpenImage(volume.image);
    ASSERT_TRUE(device);
    const std::uint64_t sectorsPerCluster = volume.clusterBytes / 512;

    // A directory of 30 files: its one index record holds every name fls lists.
    const std::uint64_t small = root.at(QStringLiteral("small"));
    const IstatEntry smallEntry = Istat(volume.image, small);
    ASSERT_EQ(smallEntry.indexClusters.size(), 1u);
    const Ntfs::CRecordLoad load = Ntfs::LoadRecord(*device, 512, smallEntry.indexClusters[0] * sectorsPerCluster);
    ASSERT_EQ(load.status, Ntfs::LoadStatus::Loaded);
    EXPECT_EQ(load.info.type, kIndexRecord);
    QStringList expected;
    for (const auto& [name, entry] : Fls(volume.image, small))
        expected << name;
    QStringList names = NamesOf(load.info);
    names.sort();
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(NtfsText::RecordLines(load).contains(QStringLiteral("Header Not used\nHeader Not used\n")));

    // A directory of 400 files over many index records: every row is one of its names, none
    // comes from an end entry or from the slack behind it, and together they hold nearly all
    // (the rest sit in the index root of the record itself).
    const std::uint64_t large = root.at(QStringLiteral("large"));
    const auto largeNames = Fls(volume.image, large);
    QSet<QString> seen;
    for (const std::uint64_t cluster : Istat(volume.image, large).indexClusters) {
        const Ntfs::CRecordLoad node = Ntfs::LoadRecord(*device, 512, cluster * sectorsPerCluster);
        ASSERT_EQ(node.status, Ntfs::LoadStatus::Loaded) << cluster;
        EXPECT_FALSE(node.info.damaged);
        for (const QString& name : NamesOf(node.info)) {
            EXPECT_TRUE(largeNames.count(name)) << name.toStdString();
            EXPECT_FALSE(seen.contains(name)) << name.toStdString();
            seen.insert(name);
        }
    }
    EXPECT_GT(seen.size(), 380);
}

TEST_F(NtfsVolume, FixupStrideIsFiveHundredTwelveBytesOnFourKilobyteSectors)
{
    // 1024-byte records on a device of 4096-byte sectors: one sector each, not (3 - 1) x 4096.
    const Volume small(512);
    const auto root = Fls(small.image, 5);
    LoopDevice loop512(small.image, 4096);
    // A bare volume has no partition table: only the device itself matters.
    ASSERT_FALSE(loop512.Device().isEmpty()) << loop512.Error();
    COpenResult deviceOpened = CSectorDevice::Open(CDriveSource{loop512.Device().toStdString()}, DeviceAccess::Read);
    ASSERT_TRUE(deviceOpened);
    const std::unique_ptr<CSectorDevice> device = std::move(*deviceOpened);
    ASSERT_EQ(device->LogicalBlockSize(), 4096u);
    // Four records share a sector; those that begin one (entries 64 and 68) are records there.
    for (const char* name : {"A long file name for the record reader.txt", "<b>not bold<"})
        ExpectRecordAsIstat(*device, 4096, small, root.at(QString::fromUtf8(name)));

    // A volume formatted for 4096-byte sectors: 4096-byte records, eight strides each.
    const Volume large(4096);
    ASSERT_EQ(large.entryBytes, 4096u);
    LoopDevice loop4096(large.image, 4096);
    ASSERT_FALSE(loop4096.Device().isEmpty()) << loop4096.Error();
    COpenResult device4096Opened = CSectorDevice::Open(CDriveSource{loop4096.Device().toStdString()}, DeviceAccess::Read);
    ASSERT_TRUE(device4096Opened);
    const std::unique_ptr<CSectorDevice> device4096 = std::move(*device4096Opened);
    const auto root4096 = Fls(large.image, 5);
    for (const char* name : {"A long file name for the record reader.txt", "streams.txt", "Ελληνικά файл 日本語.txt"})
        ExpectRecordAsIstat(*device4096, 4096, large, root4096.at(QString::fromUtf8(name)));
}

TEST_F(NtfsVolume, RecordCommandPrintsWhatIstatReports)
{
    const Volume volume(512);
    const std::uint64_t entry = Fls(volume.image, 5).at(QStringLiteral("A long file name for the record reader.txt"));
    const std::uint64_t sector = volume.EntryByte(entry) / 512;
    const IstatEntry expected = Istat(volume.image, entry);
    QString lines = QStringLiteral("Sectors: %1 - %2\n").arg(sector).arg(sector + 1);
    for (const QString& time : expected.headerTimes)
        lines += QStringLiteral("Header ") + time + QLatin1Char('\n');
    for (qsizetype i = 0; i < expected.names.size(); ++i) {
        lines += QStringLiteral("Name ") + expected.names[i] + QLatin1Char('\n');
        for (const QString& time : expected.nameTimes[static_cast<std::size_t>(i)])
            lines += QStringLiteral("Attribute ") + time + QLatin1Char('\n');
    }
    const QString program = QStringLiteral(SECTORIX_BINARY_DIR "/sectorix");
    const ToolResult record = DiskFixtures::Run(program, {QStringLiteral("--record"), volume.image, QString::number(sector)});
    EXPECT_EQ(record.exitCode, 0) << record.errors.toStdString();
    EXPECT_EQ(record.output, lines);

    // The boot sector begins no record; a sector past the end cannot be read.
    EXPECT_EQ(DiskFixtures::Run(program, {QStringLiteral("--record"), volume.image, QStringLiteral("0")}).exitCode, 1);
    // Unused MFT entries: 27 as mkntfs formatted it (no attribute at all), 17 a reserved one
    // with only its $STANDARD_INFORMATION. The record dialog shows nothing for either: no
    // record, in both languages, and nothing on standard output.
    for (const std::uint64_t unused : {27, 17}) {
        const std::string emptySector = std::to_string(volume.EntryByte(unused) / 512);
        ASSERT_TRUE(Istat(volume.image, unused).names.isEmpty());
        for (const Language language : {Language::English, Language::French}) {
            const CLanguageGuard guard(language);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int exitCode = NtfsText::RecordCommand({volume.image.toStdString(), emptySector});
            const std::string output = testing::internal::GetCapturedStdout();
            const std::string errors = testing::internal::GetCapturedStderr();
            EXPECT_EQ(exitCode, 1) << "entry " << unused;
            EXPECT_EQ(output, "");
            EXPECT_EQ(errors, language == Language::French
                                  ? "sectorix: le secteur " + emptySector + " commence un enregistrement NTFS vide\n"
                                  : "sectorix: sector " + emptySector + " begins an empty NTFS record\n");
        }
    }
    EXPECT_EQ(DiskFixtures::Run(program, {QStringLiteral("--record"), volume.image, QStringLiteral("99999999")}).exitCode, 2);
    EXPECT_EQ(DiskFixtures::Run(program, {QStringLiteral("--record"), volume.image, QStringLiteral("12x")}).exitCode, 2);
    EXPECT_EQ(DiskFixtures::Run(program, {QStringLiteral("--record"), volume.image}).exitCode, 2);
}

}  // namespace
