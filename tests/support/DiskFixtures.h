// Fixtures of the disk tests: volumes and images made by the real formatters (the scripts
// of tests/fixtures) in a temporary folder, what the field's own tools say about them, and
// loop devices that the test attaches itself and always detaches.
#pragma once

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/Fixtures.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace DiskFixtures {

struct ToolResult
{
    int exitCode = -1;
    QString output;
    QString errors;
    bool Ok() const { return exitCode == 0; }
};

// Runs a program (formatters live in sbin, which PATH may lack) and waits for it.
inline ToolResult Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       environment.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Runs tests/fixtures/SCRIPT with its arguments (Fixtures::MakeFixture); returns the first
// path it made, or an empty string after a failure of the test.
inline QString MakeFixture(const QString& script, const QStringList& arguments)
{
    std::vector<std::string> words;
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    std::string why;
    const std::vector<std::string> paths = Fixtures::MakeFixture(script.toStdString(), words, &why);
    EXPECT_FALSE(paths.empty()) << why;
    return paths.empty() ? QString() : QString::fromStdString(paths.front());
}

// One partition of the layout file of make-disk.sh (DIR/layout.txt).
struct LayoutEntry
{
    int number = 0;
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    QString type;
};

inline std::vector<LayoutEntry> ReadLayout(const QString& path)
{
    std::vector<LayoutEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() == 4)
            entries.push_back({fields[0].toInt(), fields[1].toULongLong(), fields[2].toULongLong(), fields[3]});
    }
    return entries;
}

// blkid's low-level probe of the volume at `offsetBytes` of `path`: LABEL, UUID, TYPE ...
inline QMap<QString, QString> Blkid(const QString& path, std::uint64_t offsetBytes = 0)
{
    QMap<QString, QString> values;
    const ToolResult result = Run(QStringLiteral("blkid"), {QStringLiteral("-p"), QStringLiteral("-O"),
                                                            QString::number(offsetBytes), QStringLiteral("-o"),
                                                            QStringLiteral("export"), path});
    for (const QString& line : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    return values;
}

// The 32-bit serial a volume stores, from blkid's UUID: the volume ID of FAT ("1234-ABCD"),
// the low half of NTFS's 64-bit serial ("6C372997514EBA3D").
inline QString SerialFromUuid(const QString& uuid)
{
    QString digits = uuid;
    digits.remove(QLatin1Char('-'));
    digits = digits.right(8);
    while (digits.startsWith(QLatin1Char('0')) && digits.size() > 1)
        digits.remove(0, 1);
    return digits;
}

// Copies `count` bytes at `offset` of an image into a file of the test's folder, so that the
// file-system tools (which take no offset) can read one volume.
inline QString ExtractVolume(const QString& image, std::uint64_t offset, std::uint64_t count, const QString& into)
{
    QFile source(image);
    QFile target(into);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly) || !source.seek(offset))
        return {};
    target.write(source.read(static_cast<qint64>(count)));
    return into;
}

// Cluster counts of a FAT volume as fsck.fat reads them from its boot sector and FAT.
struct FatCounts
{
    std::uint64_t sectorsPerCluster = 0;
    std::uint64_t dataClusters = 0;
    std::uint64_t freeClusters = 0;
};

inline std::optional<FatCounts> FsckFat(const QString& volume)
{
    const ToolResult result = Run(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), QStringLiteral("-v"), volume});
    const auto number = [&](const QString& pattern) -> std::optional<std::uint64_t> {
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(result.output);
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1).toULongLong();
    };
    const auto bytesPerSector = number(QStringLiteral("(\\d+) bytes per logical sector"));
    const auto bytesPerCluster = number(QStringLiteral("(\\d+) bytes per cluster"));
    const auto dataClusters = number(QStringLiteral("(\\d+) data clusters"));
    const auto usedClusters = number(QStringLiteral("files, (\\d+)/\\d+ clusters"));
    if (!bytesPerSector || !bytesPerCluster || !dataClusters || !usedClusters || *bytesPerSector == 0)
        return std::nullopt;
    return FatCounts{*bytesPerCluster / *bytesPerSector, *dataClusters, *dataClusters - *usedClusters};
}

// The cluster count and cluster size of an NTFS volume as ntfsinfo reads them.
struct NtfsCounts
{
    std::uint64_t sectorSize = 0;
    std::uint64_t clusterSize = 0;
    std::uint64_t clusters = 0;
};

inline std::optional<NtfsCounts> NtfsInfo(const QString& volume)
{
    const ToolResult result =
        Run(QStringLiteral("ntfsinfo"), {QStringLiteral("-m"), QStringLiteral("-f"), volume});
    const auto number = [&](const QString& pattern) -> std::optional<std::uint64_t> {
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(result.output);
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1).toULongLong();
    };
    const auto sectorSize = number(QStringLiteral("Sector Size: (\\d+)"));
    const auto clusterSize = number(QStringLiteral("Cluster Size: (\\d+)"));
    const auto clusters = number(QStringLiteral("Volume Size in Clusters: (\\d+)"));
    if (!sectorSize || !clusterSize || !clusters)
        return std::nullopt;
    return NtfsCounts{*sectorSize, *clusterSize, *clusters};
}

// A loop device over an image the test made, with its partition nodes (partx -a), detached
// again when the guard goes, whatever the outcome of the test: Fixtures::CLoopDevice, the one
// loop-device guard of the tests, seen with Qt strings.
class LoopDevice
{
public:
    // Why loop devices cannot be used here, or nothing when they can.
    static std::optional<std::string> Unavailable()
    {
        if (!Fixtures::IsRoot())
            return "needs root to attach loop devices";
        if (!QFile::exists(QStringLiteral("/dev/loop-control")))
            return "no loop devices on this machine (/dev/loop-control is missing)";
        return std::nullopt;
    }

    explicit LoopDevice(const QString& image, int sectorSize = 512)
    {
        const std::string options = sectorSize != 512 ? "--sector-size " + std::to_string(sectorSize) : "";
        m_device = Fixtures::CLoopDevice::Attach(image.toStdString(), options, true, &m_error);
        // An image without a table has no partitions to add: the device alone then.
        if (!m_device && m_error.rfind("partx", 0) == 0)
            m_device = Fixtures::CLoopDevice::Attach(image.toStdString(), options, false, &m_error);
    }

    void Detach()
    {
        if (m_device)
            m_device->Detach();
        m_device.reset();
    }

    QString Device() const { return m_device ? QString::fromStdString(m_device->Path()) : QString(); }
    // Partition node n ("/dev/loop3p1").
    QString Partition(int number) const
    {
        return m_device ? QString::fromStdString(m_device->PartitionPath(number)) : QString();
    }
    // Why the device could not be made; empty when it was.
    std::string Error() const { return m_device ? std::string() : m_error; }

private:
    std::optional<Fixtures::CLoopDevice> m_device;
    std::string m_error;
};

}  // namespace DiskFixtures
