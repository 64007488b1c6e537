// Start-up enumeration: making and examining the drive objects of all 36 positions (what the
// main window and the text report do first), and the refresh of all of them (F5), on the
// machine's own drives alone and with a partitioned image, a bare volume and a floppy image
// attached.
#include "disk/DiskSet.h"
#include "platform/DriveMap.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs tests/fixtures/SCRIPT with its arguments and returns the path it made (first line).
std::string MakeFixture(const QString& script, const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList{QStringLiteral(SECTORIX_SOURCE_DIR "/tests/fixtures/") + script} +
                                              arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).toStdString();
}

// The images of the attached runs, made once.
const std::vector<std::string>& Images()
{
    static QTemporaryDir dir;
    static const std::vector<std::string> images = [] {
        std::vector<std::string> paths{
            MakeFixture(QStringLiteral("make-partitioned.sh"), {dir.path(), QStringLiteral("mbr")}),
            MakeFixture(QStringLiteral("make-volume.sh"),
                        {dir.path(), QStringLiteral("fat16"), QStringLiteral("16"), QStringLiteral("BENCH")}),
            MakeFixture(QStringLiteral("make-floppy.sh"), {dir.path()}),
        };
        return paths;
    }();
    return images;
}

// Attaches the images for `state.range(0)` != 0, else nothing; false when they are missing.
bool AttachFor(benchmark::State& state)
{
    CDriveMap::DetachAll();
    if (state.range(0) == 0)
        return true;
    for (const std::string& image : Images())
        if (image.empty()) {
            state.SkipWithError("the fixture scripts could not make the images");
            return false;
        }
    if (!CDriveMap::Attach(Images()).empty()) {
        state.SkipWithError("the images could not be attached");
        return false;
    }
    return true;
}

void CountPresent(benchmark::State& state, const std::vector<std::unique_ptr<CGenericDisk>>& disks)
{
    int present = 0;
    for (const auto& disk : disks)
        present += disk->m_bPresent ? 1 : 0;
    state.counters["present"] = present;
}

void BM_CreateAllDisks(benchmark::State& state)
{
    if (!AttachFor(state))
        return;
    std::vector<std::unique_ptr<CGenericDisk>> disks;
    for (auto _ : state) {
        disks = CreateAllDisks(nullptr);
        benchmark::DoNotOptimize(disks.data());
    }
    CountPresent(state, disks);
    CDriveMap::DetachAll();
}
BENCHMARK(BM_CreateAllDisks)->ArgName("images")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RefreshAllDisks(benchmark::State& state)
{
    if (!AttachFor(state))
        return;
    const std::vector<std::unique_ptr<CGenericDisk>> disks = CreateAllDisks(nullptr);
    for (auto _ : state)
        for (const auto& disk : disks)
            disk->Refresh();
    CountPresent(state, disks);
    CDriveMap::DetachAll();
}
BENCHMARK(BM_RefreshAllDisks)->ArgName("images")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
