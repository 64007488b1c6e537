// Images for the structure tests: made by sfdisk in a temporary folder, opened read-only,
// with what `sfdisk --json` says of them.
#pragma once

#include "disk/structure/Structure.h"
#include "platform/SectorDevice.h"
#include "support/DiskFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace StructureTest {

// A sparse image file of `sizeMiB` partitioned by sfdisk from `script`; empty after a failure.
inline QString MakeImage(const QTemporaryDir& dir, const QString& name, int sizeMiB, const QString& script)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64{sizeMiB} << 20)) {
        ADD_FAILURE() << "cannot make " << path.toStdString();
        return {};
    }
    file.close();
    QProcess sfdisk;
    sfdisk.start(QStringLiteral("/usr/sbin/sfdisk"), {QStringLiteral("--no-reread"), QStringLiteral("--no-tell-kernel"), path});
    sfdisk.write(script.toUtf8());
    sfdisk.closeWriteChannel();
    if (!sfdisk.waitForFinished(60000) || sfdisk.exitCode() != 0) {
        ADD_FAILURE() << "sfdisk failed: " << sfdisk.readAllStandardError().toStdString();
        return {};
    }
    return path;
}

// `sfdisk --json` of the image: its "partitiontable" object.
inline QJsonObject SfdiskJson(const QString& path)
{
    const DiskFixtures::ToolResult result = DiskFixtures::Run(QStringLiteral("sfdisk"), {QStringLiteral("--json"), path});
    EXPECT_TRUE(result.Ok()) << result.errors.toStdString();
    return QJsonDocument::fromJson(result.output.toUtf8()).object().value(QStringLiteral("partitiontable")).toObject();
}

// The image, read-only, with the facts of a whole disk of 512-byte sectors.
struct COpenImage
{
    std::unique_ptr<CSectorDevice> device;
    Structure::CDriveFacts facts;

    explicit COpenImage(const QString& path, bool wholeDisk = true)
    {
        COpenResult opened = CSectorDevice::Open(CDriveSource{path.toStdString()}, DeviceAccess::Read);
        if (!opened) {
            ADD_FAILURE() << "cannot open " << path.toStdString();
            return;
        }
        device = std::move(*opened);
        facts.sectorSize = 512;
        facts.sectorCount = device->SizeBytes() / 512;
        facts.wholeDisk = wholeDisk;
    }
};

// The value of field `name` in `decoded`, or "(none)".
inline std::string FieldValue(const Structure::CDecoded& decoded, const std::string& name)
{
    const auto field = std::find_if(decoded.fields.begin(), decoded.fields.end(),
                                    [&](const Structure::CField& f) { return f.name == name; });
    return field == decoded.fields.end() ? std::string("(none)") : field->value.toStdString();
}

inline const Structure::CField* Field(const Structure::CDecoded& decoded, const std::string& name)
{
    const auto field = std::find_if(decoded.fields.begin(), decoded.fields.end(),
                                    [&](const Structure::CField& f) { return f.name == name; });
    return field == decoded.fields.end() ? nullptr : &*field;
}

// Overwrites the bytes at `offset` of the test's own image with `bytes` (as dd would).
inline void Patch(const QString& path, qint64 offset, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    ASSERT_EQ(file.write(bytes), bytes.size());
}
// Zeroes `length` bytes at `offset` of the test's own image with dd.
inline void Damage(const QString& path, qint64 offset, qint64 length)
{
    const DiskFixtures::ToolResult dd = DiskFixtures::Run(
        QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path, QStringLiteral("bs=1"),
                               QStringLiteral("seek=%1").arg(offset), QStringLiteral("count=%1").arg(length),
                               QStringLiteral("conv=notrunc"), QStringLiteral("status=none")});
    ASSERT_TRUE(dd.Ok()) << dd.errors.toStdString();
}

} // namespace StructureTest
