// NTFS file and index records as structure fields, on a volume mkntfs made, compared with what
// The Sleuth Kit's istat reads of the same records; a torn record and the composed table.
#include "disk/StructureSupport.h"

#include "tools/structure/StructureExplain.h"

#include <QRegularExpression>

using namespace StructureTest;
using Structure::CDecoded;
using Structure::CStructureReader;

namespace {

struct CNtfsVolume
{
    QTemporaryDir dir;
    QString path;
    CNtfsVolume()
    {
        path = DiskFixtures::MakeFixture(QStringLiteral("make-volume.sh"),
                                         {dir.path(), QStringLiteral("ntfs"), QStringLiteral("16M"), QStringLiteral("LBL")});
    }
};

std::optional<CDecoded> ExplainAt(const COpenImage& image, std::uint64_t sector)
{
    CStructureReader reader(*image.device, image.facts);
    return StructureExplain::Explain(reader, sector);
}

// The sectors of the image that begin with "INDX".
std::vector<std::uint64_t> IndexSectors(const QString& path)
{
    QFile file(path);
    std::vector<std::uint64_t> sectors;
    if (!file.open(QIODevice::ReadOnly))
        return sectors;
    for (std::uint64_t sector = 0; !file.atEnd(); ++sector) {
        if (file.read(512).startsWith("INDX"))
            sectors.push_back(sector);
    }
    return sectors;
}

// The names and the first creation time istat gives in a record's $FILE_NAME section.
QString IstatName(const QString& path, int record)
{
    const DiskFixtures::ToolResult istat =
        DiskFixtures::Run(QStringLiteral("istat"), {QStringLiteral("-z"), QStringLiteral("UTC"), path, QString::number(record)});
    EXPECT_TRUE(istat.Ok()) << istat.errors.toStdString();
    return QRegularExpression(QStringLiteral("\\$FILE_NAME Attribute Values:[\\s\\S]*?Name: (.*)\\n")).match(istat.output).captured(1);
}

} // namespace

TEST(NtfsRecordStructure, FileAndIndexRecordsMatchIstat)
{
    CNtfsVolume volume;
    ASSERT_FALSE(volume.path.isEmpty());
    COpenImage image(volume.path, false);
    image.facts.volumes.push_back({0, image.facts.sectorCount, "ntfs"});

    const auto boot = ExplainAt(image, 0);
    ASSERT_TRUE(boot);
    ASSERT_EQ(boot->id, "ntfs-boot");  // the disk layer's modules are in the table too
    const std::uint64_t mft = Field(*boot, "MftClusterNumber")->link.value();

    // Records 0 ($MFT) and 5 (the root folder), two sectors each.
    for (const int record : {0, 5}) {
        SCOPED_TRACE(record);
        const auto file = ExplainAt(image, mft + 2 * record);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->id, "ntfs-file");
        EXPECT_EQ(file->bytes.size(), 1024u);
        EXPECT_EQ(FieldValue(*file, "Signature"), "FILE");
        EXPECT_EQ(FieldValue(*file, "MftRecordNumber"), std::to_string(record));
        EXPECT_EQ(FieldValue(*file, "Flags"), record == 5 ? "0x0003 in use directory" : "0x0001 in use");
        const Structure::CField* name = Field(*file, "$FILE_NAME[1].FileName");
        ASSERT_TRUE(name);
        EXPECT_EQ(FieldValue(*file, "$FILE_NAME[1].ParentReference"), "5 (sequence 5)");
        EXPECT_EQ(name->value, IstatName(volume.path, record));
        // The field's bytes are the UTF-16 name itself.
        EXPECT_EQ(file->bytes[name->offset], static_cast<std::uint8_t>(name->value.at(0).unicode()));
        EXPECT_TRUE(file->findings.empty());
    }

    const std::vector<std::uint64_t> index = IndexSectors(volume.path);
    ASSERT_FALSE(index.empty());
    const auto indx = ExplainAt(image, index.front());
    ASSERT_TRUE(indx);
    EXPECT_EQ(indx->id, "ntfs-indx");
    EXPECT_EQ(FieldValue(*indx, "Signature"), "INDX");
    // The root folder's index holds the system files, in name order.
    EXPECT_EQ(FieldValue(*indx, "Entry[1].FileName"), "$AttrDef");
    EXPECT_EQ(FieldValue(*indx, "Entry[1].FileReference"), "4 (sequence 4)");
    EXPECT_TRUE(indx->findings.empty());
}

TEST(NtfsRecordStructure, TornRecordIsAFinding)
{
    CNtfsVolume volume;
    ASSERT_FALSE(volume.path.isEmpty());
    std::uint64_t mft = 0;
    {
        COpenImage image(volume.path, false);
        const auto boot = ExplainAt(image, 0);
        ASSERT_TRUE(boot);
        mft = Field(*boot, "MftClusterNumber")->link.value();
    }
    // The check word of the record's first stride, as an interrupted write leaves it.
    Patch(volume.path, static_cast<qint64>(mft * 512 + 510), QByteArray("\x5A\x5A", 2));
    COpenImage image(volume.path, false);
    const auto file = ExplainAt(image, mft);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->findings.size(), 1u);
    EXPECT_EQ(file->findings[0].structure, "ntfs-file");
    EXPECT_EQ(file->findings[0].sector, mft);
}
