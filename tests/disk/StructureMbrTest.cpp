// The MBR and the EBR chain, decoded from images sfdisk made and compared with what
// `sfdisk --json` reads from them; the findings of damaged copies.
#include "StructureSupport.h"

#include "disk/structure/Structure.h"

using namespace StructureTest;
using Structure::CDecoded;
using Structure::CFinding;
using Structure::CStructureReader;

namespace {

// The fourth line makes an extended container over sectors 10240 to 40959 (10240 + 30720 - 1). The
// three lines after it start inside that range, so sfdisk writes them as logical partitions behind
// EBRs and not as MBR entries.
const QString kExtendedScript = QStringLiteral(
    "label: dos\n"
    "start=2048, size=4096, type=83, bootable\n"
    "start=6144, size=4096, type=7\n"
    "start=10240, size=30720, type=5\n"
    "start=12288, size=4096, type=83\n"
    "start=18432, size=2048, type=82\n"
    "start=22528, size=8192, type=c\n");

// Each partition as the MBR and EBR fields give it: first sector, size, type byte.
struct CDecodedPartition
{
    std::uint64_t start;
    std::uint64_t size;
    unsigned type;
};

CDecodedPartition FromEntry(const CDecoded& table, int slot)
{
    const std::string prefix = "Partition[" + std::to_string(slot) + "].";
    const auto* start = Field(table, prefix + "StartingLBA");
    const auto* type = Field(table, prefix + "PartitionType");
    // EXPECT, because ASSERT cannot leave a function that returns a value. A missing field then
    // gives an all-zero partition, which the comparison with sfdisk rejects.
    EXPECT_TRUE(start && type);
    if (!start || !type)
        return {};
    // The start comes from the link, which holds a sector of the whole disk even where an EBR
    // stores a relative number. The type text has a name after its number: "0x07 HPFS/NTFS/exFAT"
    // is cut to "0x07", which base 16 reads as 7.
    return {start->link.value_or(0), std::stoull(FieldValue(table, prefix + "SizeInLBA")),
            type->value.left(4).toUInt(nullptr, 16)};
}

} // namespace

TEST(StructureMbr, PrimaryAndLogicalPartitionsMatchSfdisk)
{
    QTemporaryDir dir;
    const QString path = MakeImage(dir, QStringLiteral("mbr.img"), 24, kExtendedScript);
    ASSERT_FALSE(path.isEmpty());
    const QJsonArray expected = SfdiskJson(path).value(QStringLiteral("partitions")).toArray();
    ASSERT_EQ(expected.size(), 6);

    COpenImage image(path);
    CStructureReader reader(*image.device, image.facts);
    const auto mbr = Structure::Explain(reader, 0);
    ASSERT_TRUE(mbr);
    EXPECT_EQ(mbr->id, "mbr");
    EXPECT_EQ(FieldValue(*mbr, "BootSignature"), "0xAA55");
    EXPECT_EQ(FieldValue(*mbr, "Partition[1].BootIndicator"), "0x80 active");
    EXPECT_EQ(FieldValue(*mbr, "Partition[2].PartitionType"), "0x07 HPFS/NTFS/exFAT");
    EXPECT_TRUE(mbr->findings.empty());

    std::vector<CDecodedPartition> decoded;
    // The partitions are compared by index below, so they are gathered in sfdisk's order: the MBR
    // entries first, then the logical ones along the chain. Entry 4 is empty and left out.
    for (int slot = 1; slot <= 3; ++slot)
        decoded.push_back(FromEntry(*mbr, slot));
    // The chain: each EBR's first entry is a logical partition, its second links the next EBR.
    std::optional<std::uint64_t> ebr = decoded[2].start;
    while (ebr) {
        const auto table = Structure::Explain(reader, *ebr);
        ASSERT_TRUE(table) << "no EBR at " << *ebr;
        ASSERT_EQ(table->id, "ebr");
        decoded.push_back(FromEntry(*table, 1));
        const auto* next = Field(*table, "Partition[2].StartingLBA");
        // A missing field is a failure, while a field without a link is the normal end of the
        // chain.
        ASSERT_TRUE(next);
        ebr = next->link;
        // Stops a chain that links back to an earlier EBR, which would otherwise keep the loop
        // running.
        ASSERT_LE(decoded.size(), 6u);
    }
    ASSERT_EQ(decoded.size(), 6u);
    for (int n = 0; n < 6; ++n) {
        const QJsonObject partition = expected[n].toObject();
        SCOPED_TRACE(partition.value(QStringLiteral("node")).toString().toStdString());
        EXPECT_EQ(decoded[n].start, partition.value(QStringLiteral("start")).toInteger());
        EXPECT_EQ(decoded[n].size, partition.value(QStringLiteral("size")).toInteger());
        // sfdisk gives the type as hexadecimal text without a prefix: "c" must become 12.
        EXPECT_EQ(decoded[n].type, partition.value(QStringLiteral("type")).toString().toUInt(nullptr, 16));
    }
    EXPECT_TRUE(Structure::Check(reader).empty());
}

TEST(StructureMbr, FindingsOfDamagedTables)
{
    struct CCase
    {
        const char* what;
        QString script;
        qint64 damageOffset; // -1: none
        QByteArray damage;   // the bytes written there
        std::string structure;
        std::uint64_t sector;
        const char* words;   // in the English text
    };
    // Offset 510 is the signature of sector 0, and (10240 << 9) + 510 is the same place in the
    // first EBR. In the overlap case the bytes 00 20 00 00 are little-endian 0x2000 = 8192; the
    // size of 4096 is untouched, so the range ends at 12287.
    const CCase cases[] = {
        {"signature zeroed", kExtendedScript, 510, QByteArray(2, 0), "mbr", 0, "offset 510 holds 0000"},
        {"EBR signature zeroed", kExtendedScript, (qint64{10240} << 9) + 510, QByteArray(2, 0), "ebr", 10240,
         "logical partitions"},
        // Entry 2's StartingLBA (0x1D6) moved from 10240 to 8192, into partition 1.
        {"overlap", QStringLiteral("label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=4096, type=83\n"),
         0x1D6, QByteArray::fromHex("00200000"), "mbr", 0,
         "Partitions 1 and 2 overlap: sectors 2048 to 10239 and 8192 to 12287"},
        {"past the end", QStringLiteral("label: dos\nstart=2048, size=4096, type=83\n"), -1, {}, "mbr", 0,
         "Partition 1 ends at sector 6143, past the disk's last sector 4095"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = MakeImage(dir, QStringLiteral("disk.img"), 24, c.script);
        ASSERT_FALSE(path.isEmpty());
        if (c.damageOffset >= 0)
            Patch(path, c.damageOffset, c.damage);
        // 2 MiB is 4096 sectors, while the partition ends at 2048 + 4096 - 1 = 6143. Patching and
        // shrinking come before COpenImage, which takes the sector count from the size at opening.
        if (std::string(c.what) == "past the end")
            QFile::resize(path, 2 << 20); // a disk smaller than its table says, as after a short copy
        COpenImage image(path);
        CStructureReader reader(*image.device, image.facts);
        const std::vector<CFinding> findings = Structure::Check(reader);
        // One damage must give one finding, without others following from it; the index below also
        // relies on this.
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].structure, c.structure);
        EXPECT_EQ(findings[0].sector, c.sector);
        EXPECT_TRUE(findings[0].text.contains(QString::fromUtf8(c.words))) << findings[0].text.toStdString();
    }
}

TEST(StructureMbr, BlankDiskAndVolumesHaveNoTable)
{
    QTemporaryDir dir;
    QFile blank(dir.filePath(QStringLiteral("blank.img")));
    // The grown file reads as zeros. Without any entries the absent signature is no finding,
    // unlike the zeroed signature above, where the entries were still there.
    ASSERT_TRUE(blank.open(QIODevice::WriteOnly) && blank.resize(1 << 20));
    blank.close();
    COpenImage image(blank.fileName());
    CStructureReader reader(*image.device, image.facts);
    EXPECT_TRUE(Structure::Check(reader).empty());

    // The same file again, now with facts.wholeDisk false.
    COpenImage volume(blank.fileName(), false);
    CStructureReader volumeReader(*volume.device, volume.facts);
    EXPECT_FALSE(Structure::Explain(volumeReader, 0));
}
