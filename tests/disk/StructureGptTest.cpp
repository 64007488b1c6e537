// The GPT header and entries, decoded from images sfdisk made and compared with what
// `sfdisk --json` reads from them; the findings of copies damaged as dd would.
#include "StructureSupport.h"

#include "disk/structure/Structure.h"

#include <QRegularExpression>

using namespace StructureTest;
using Structure::CDecoded;
using Structure::CFinding;
using Structure::CStructureReader;

namespace {

// 18 MiB: 36864 sectors; the backup header in the last, 36863, its entries from 36831.
constexpr std::uint64_t kLastSector = 36863;

const QString kGptScript = QStringLiteral(
    "label: gpt\n"
    "label-id: 3C2D1B5A-9E8F-4D7C-B6A5-112233445566\n"
    "start=2048, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"Données\", "
    "uuid=0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9, attrs=\"RequiredPartition GUID:60,63\"\n"
    "start=10240, size=16384, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=\"linux root\", "
    "uuid=1A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\n"
    "start=26624, size=2048, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F, uuid=2A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\n");

QString MakeGpt(const QTemporaryDir& dir)
{
    return MakeImage(dir, QStringLiteral("gpt.img"), 18, kGptScript);
}

// What the decoded entries of the primary array say of partition `number` (1-based).
struct CEntry
{
    QString type, uuid, name, attrs;
    std::uint64_t start = 0, last = 0;
};

CEntry EntryOf(const CDecoded& sector, int number)
{
    const std::string prefix = "Entry[" + std::to_string(number) + "].";
    CEntry entry;
    entry.type = QString::fromStdString(FieldValue(sector, prefix + "PartitionTypeGUID")).left(36);
    entry.uuid = QString::fromStdString(FieldValue(sector, prefix + "UniquePartitionGUID"));
    entry.name = QString::fromStdString(FieldValue(sector, prefix + "PartitionName"));
    entry.attrs = QString::fromStdString(FieldValue(sector, prefix + "Attributes")).mid(19);
    entry.start = std::stoull(FieldValue(sector, prefix + "StartingLBA"));
    entry.last = std::stoull(FieldValue(sector, prefix + "EndingLBA"));
    return entry;
}

} // namespace

TEST(StructureGpt, HeaderAndEntriesMatchSfdisk)
{
    QTemporaryDir dir;
    const QString path = MakeGpt(dir);
    ASSERT_FALSE(path.isEmpty());
    const QJsonObject table = SfdiskJson(path);
    COpenImage image(path);
    CStructureReader reader(*image.device, image.facts);

    const auto mbr = Structure::Explain(reader, 0);
    ASSERT_TRUE(mbr);
    EXPECT_EQ(mbr->id, "mbr");
    EXPECT_EQ(FieldValue(*mbr, "Partition[1].PartitionType"), "0xEE GPT");

    for (const std::uint64_t at : {std::uint64_t{1}, kLastSector}) {
        SCOPED_TRACE(at);
        const auto header = Structure::Explain(reader, at);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->id, "gpt-header");
        EXPECT_EQ(FieldValue(*header, "Signature"), "EFI PART");
        EXPECT_EQ(FieldValue(*header, "DiskGUID"), table.value(QStringLiteral("id")).toString().toStdString());
        EXPECT_EQ(FieldValue(*header, "FirstUsableLBA"), std::to_string(table.value(QStringLiteral("firstlba")).toInteger()));
        EXPECT_EQ(FieldValue(*header, "LastUsableLBA"), std::to_string(table.value(QStringLiteral("lastlba")).toInteger()));
        EXPECT_EQ(FieldValue(*header, "MyLBA"), std::to_string(at));
        EXPECT_EQ(Field(*header, "AlternateLBA")->link, at == 1 ? kLastSector : 1);
        EXPECT_EQ(Field(*header, "PartitionEntryLBA")->link, at == 1 ? 2 : kLastSector - 32);
        EXPECT_TRUE(header->findings.empty());
    }

    // Four 128-byte entries a sector: the three partitions are in the array's first sector,
    // in the primary array and in the backup.
    const QJsonArray partitions = table.value(QStringLiteral("partitions")).toArray();
    ASSERT_EQ(partitions.size(), 3);
    for (const std::uint64_t at : {std::uint64_t{2}, kLastSector - 32}) {
        SCOPED_TRACE(at);
        const auto entries = Structure::Explain(reader, at);
        ASSERT_TRUE(entries);
        EXPECT_EQ(entries->id, "gpt-entries");
        for (int n = 0; n < 3; ++n) {
            const QJsonObject expected = partitions[n].toObject();
            const CEntry entry = EntryOf(*entries, n + 1);
            EXPECT_EQ(entry.type, expected.value(QStringLiteral("type")).toString());
            EXPECT_EQ(entry.uuid, expected.value(QStringLiteral("uuid")).toString());
            EXPECT_EQ(entry.name, expected.value(QStringLiteral("name")).toString());
            EXPECT_EQ(entry.attrs, expected.value(QStringLiteral("attrs")).toString());
            EXPECT_EQ(entry.start, expected.value(QStringLiteral("start")).toInteger());
            EXPECT_EQ(entry.last - entry.start + 1, expected.value(QStringLiteral("size")).toInteger());
        }
        EXPECT_EQ(Field(*entries, "Entry[2].StartingLBA")->link, 10240u);
        EXPECT_EQ(FieldValue(*entries, "Entry[4].PartitionTypeGUID"), "00000000-0000-0000-0000-000000000000 (unused)");
    }
    // A sector further in the array holds entries 5 to 8.
    const auto later = Structure::Explain(reader, 3);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->fields.front().name, "Entry[5].PartitionTypeGUID");

    EXPECT_TRUE(Structure::Check(reader).empty());
}

TEST(StructureGpt, ZeroedPrimaryHeaderNamesTheBackup)
{
    QTemporaryDir dir;
    const QString path = MakeGpt(dir);
    ASSERT_FALSE(path.isEmpty());
    Damage(path, 512, 512);
    // What the field's tool says of this damage.
    const auto listing = DiskFixtures::Run(QStringLiteral("sfdisk"), {QStringLiteral("-l"), path});
    ASSERT_TRUE((listing.output + listing.errors)
                    .contains(QStringLiteral("The primary GPT table is corrupt, but the backup appears OK")))
        << listing.errors.toStdString();

    COpenImage image(path);
    CStructureReader reader(*image.device, image.facts);
    const std::vector<CFinding> findings = Structure::Check(reader);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].structure, "gpt-header");
    EXPECT_EQ(findings[0].sector, 1u);
    EXPECT_EQ(findings[0].goodCopy, kLastSector);
    EXPECT_EQ(findings[0].text.toStdString(),
              "Primary GPT header corrupt: no \"EFI PART\" signature; the copy at sector 36863 is valid");

    // The zeroed sector still shows as the header it should be, with the finding; its array is
    // still found where the backup's layout puts it.
    const auto header = Structure::Explain(reader, 1);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->id, "gpt-header");
    EXPECT_EQ(header->findings, findings);
    const auto entries = Structure::Explain(reader, 2);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->id, "gpt-entries");
    EXPECT_EQ(FieldValue(*entries, "Entry[2].PartitionName"), "linux root");
}

TEST(StructureGpt, FindingsOfDamagedCopies)
{
    struct CCase
    {
        const char* what;
        qint64 offset;           // of the bytes overwritten
        QByteArray bytes;
        std::string structure;
        std::uint64_t sector;
        std::optional<std::uint64_t> goodCopy;
        const char* pattern;     // the English text, as a regular expression
    };
    const qint64 backup = qint64{kLastSector} * 512;
    const CCase cases[] = {
        {"primary header CRC", 512 + 0x30, QByteArray::fromHex("00"), "gpt-header", 1, kLastSector,
         R"(^Primary GPT header corrupt: header CRC32 stored 0x[0-9A-F]{8}, computed 0x[0-9A-F]{8}; the copy at sector 36863 is valid$)"},
        {"primary entries", 1024 + 56, QByteArray("X\0", 2), "gpt-entries", 2, kLastSector - 32,
         R"(^Primary GPT partition entries corrupt: entry array CRC32 stored 0x[0-9A-F]{8}, computed 0x[0-9A-F]{8}; the copy at sector 36831 is valid$)"},
        {"backup zeroed", backup, QByteArray(512, 0), "gpt-header", kLastSector, 1,
         R"(^Backup GPT header missing: sector 36863 holds no "EFI PART" signature; the copy at sector 1 is valid$)"},
        {"backup entries", (kLastSector - 32) * 512 + 56, QByteArray("X\0", 2), "gpt-entries", kLastSector - 32, 2,
         R"(^Backup GPT partition entries corrupt: .*; the copy at sector 2 is valid$)"},
        // AlternateLBA past the end, the primary's CRC still valid: made by sfdisk on a larger
        // image, then cut (the test truncates to 18 MiB below).
        {"partition past the end", -1, {}, "gpt-entries", 2, std::nullopt,
         R"(^Partition 3 ends at sector 39935, past the disk's last sector 36863$)"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QString path;
        if (c.offset >= 0) {
            path = MakeGpt(dir);
            ASSERT_FALSE(path.isEmpty());
            Patch(path, c.offset, c.bytes);
        } else {
            // sfdisk refuses a partition past the end: this one was made on a 20 MiB disk whose
            // primary copy then moved to a smaller one, backup lost.
            path = MakeImage(dir, QStringLiteral("big.img"), 20,
                             QStringLiteral("label: gpt\nstart=2048, size=8192\nstart=10240, size=8192\nstart=38912, size=1024\n"));
            ASSERT_FALSE(path.isEmpty());
            ASSERT_TRUE(QFile::resize(path, 18 << 20));
        }
        COpenImage image(path);
        CStructureReader reader(*image.device, image.facts);
        std::vector<CFinding> findings = Structure::Check(reader);
        if (c.offset < 0) {
            // The backup header lay past the new end: that is a finding too.
            ASSERT_EQ(findings.size(), 2u);
            EXPECT_EQ(findings[0].text.toStdString(),
                      "The backup GPT header should be at sector 40959 (AlternateLBA), past the disk's last sector 36863");
            findings.erase(findings.begin());
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].structure, c.structure);
        EXPECT_EQ(findings[0].sector, c.sector);
        EXPECT_EQ(findings[0].goodCopy, c.goodCopy);
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.pattern)).match(findings[0].text).hasMatch())
            << findings[0].text.toStdString();
    }
}

TEST(StructureGpt, CopiesThatDisagree)
{
    QTemporaryDir dir;
    const QString path = MakeGpt(dir);
    ASSERT_FALSE(path.isEmpty());
    // A second table on a copy of the disk with another disk GUID and partition 2 renamed:
    // its backup header and array replace this disk's.
    const QString other = MakeImage(dir, QStringLiteral("other.img"), 18,
                                    QString(kGptScript).replace(QStringLiteral("3C2D1B5A"), QStringLiteral("4C2D1B5A"))
                                        .replace(QStringLiteral("linux root"), QStringLiteral("linux home")));
    ASSERT_FALSE(other.isEmpty());
    QFile source(other);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly) && source.seek(qint64{kLastSector - 32} * 512));
    Patch(path, qint64{kLastSector - 32} * 512, source.read(33 * 512));

    COpenImage image(path);
    CStructureReader reader(*image.device, image.facts);
    const std::vector<CFinding> findings = Structure::Check(reader);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].sector, kLastSector);
    EXPECT_TRUE(findings[0].text.contains(
        QStringLiteral("DiskGUID 3C2D1B5A-9E8F-4D7C-B6A5-112233445566/4C2D1B5A-9E8F-4D7C-B6A5-112233445566")))
        << findings[0].text.toStdString();
    EXPECT_TRUE(findings[0].text.contains(QStringLiteral("PartitionEntryArrayCRC32"))) << findings[0].text.toStdString();
    EXPECT_EQ(findings[1].structure, "gpt-entries");
    EXPECT_EQ(findings[1].sector, kLastSector - 32);
    EXPECT_EQ(findings[1].text.toStdString(), "The backup GPT partition entries differ from the primary in 1 entries: 2");
}

// The same damage on disks of 512- and 4096-byte sectors (the fixture's disk: fdisk writes the
// table in sectors of either size, with the partitions FIXNTFS and FIXFAT): the header, its
// arrays and its backup are found in sectors of the disk's own size.
TEST(StructureGpt, EitherSectorSize)
{
    for (const int sectorSize : {512, 4096}) {
        SCOPED_TRACE(sectorSize);
        QTemporaryDir dir;
        const QString path = DiskFixtures::MakeFixture(QStringLiteral("make-partitioned.sh"),
                                                       {dir.path(), QStringLiteral("gpt"), QString::number(sectorSize)});
        ASSERT_FALSE(path.isEmpty());
        COpenImage image(path);
        image.facts.sectorSize = static_cast<std::uint32_t>(sectorSize);
        image.facts.sectorCount = (18u << 20) / static_cast<std::uint32_t>(sectorSize);
        const std::uint64_t last = image.facts.sectorCount - 1;
        {
            CStructureReader reader(*image.device, image.facts);
            EXPECT_TRUE(Structure::Check(reader).empty());
            const auto entries = Structure::Explain(reader, 2);
            ASSERT_TRUE(entries);
            EXPECT_EQ(entries->id, "gpt-entries");
            EXPECT_EQ(FieldValue(*entries, "Entry[2].PartitionName"), "FIXFAT");
            EXPECT_EQ(entries->fields.back().offset + entries->fields.back().length,
                      static_cast<std::uint32_t>(sectorSize) - 128 + 16); // the type GUID of an unused entry
        }
        Damage(path, sectorSize, sectorSize);
        CStructureReader reader(*image.device, image.facts);
        const std::vector<CFinding> findings = Structure::Check(reader);
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].sector, 1u);
        EXPECT_EQ(findings[0].goodCopy, last);
        const auto backup = Structure::Explain(reader, last);
        ASSERT_TRUE(backup);
        EXPECT_EQ(FieldValue(*backup, "MyLBA"), std::to_string(last));
    }
}
