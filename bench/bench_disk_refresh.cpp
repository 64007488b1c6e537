// Start-up enumeration: making and examining the drive objects of all 36 positions (what the
// main window and the text report do first), and the refresh of all of them (F5), on the
// machine's own drives alone and with a partitioned image, a bare volume and a floppy image
// attached; and, as root, a slow disk: an image with FAT16, FAT32, NTFS and ext4 partitions
// served by nbdkit with a delay of 200 ms per read, behind nbdfuse and a loop device with its
// partition nodes: the main window's refresh, and `sectorix --report` beside `blkid -p` of the
// disk and its partitions and `lsblk -O` of the disk, run on the same device in the same run.
#include "disk/DiskExaminer.h"
#include "disk/DiskSet.h"
#include "platform/DriveMap.h"
#include "support/Fixtures.h"
#include "support/NbdDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The first path that tests/fixtures/SCRIPT made, or an empty one when it failed.
std::string MakeFixture(const std::string& script, const std::vector<std::string>& arguments)
{
    const std::vector<std::string> paths = Fixtures::MakeFixture(script, arguments, nullptr);
    return paths.empty() ? std::string() : paths.front();
}

// The images of the attached runs, made once.
const std::vector<std::string>& Images()
{
    static const Fixtures::CTempDir dir;
    static const std::vector<std::string> images = {
        MakeFixture("make-partitioned.sh", {dir.Path().string(), "mbr"}),
        MakeFixture("make-volume.sh", {dir.Path().string(), "fat16", "16M", "BENCH"}),
        MakeFixture("make-floppy.sh", {dir.Path().string()}),
    };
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
    for (auto _ : state) {
        const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot();
        for (const auto& disk : disks)
            disk->RefreshFrom(*snapshot);
    }
    CountPresent(state, disks);
    CDriveMap::DetachAll();
}
BENCHMARK(BM_RefreshAllDisks)->ArgName("images")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A partitioned image (four volumes) served by nbdkit with a read delay, mounted as a file by
// nbdfuse and attached as a loop device with direct I/O, so that every read reaches nbdkit.
class CSlowDisk
{
public:
    CSlowDisk()
    {
        using namespace Fixtures;
        const std::vector<CPartitionSpec> layout = {
            {2048, 16384, "6", Content::Fat16, "SIXTEEN"},
            {18432, 69632, "c", Content::Fat32, "THIRTYTWO"},
            {88064, 16384, "7", Content::Ntfs, "NEWTECH"},
            {104448, 26624, "83", Content::Ext4, "EXTFOUR"},
        };
        if (const std::optional<std::string> why = CNbdDevice::Unavailable(true)) {
            m_error = *why;
            return;
        }
        const std::string image = m_dir.File("slow.img");
        if (!MakePartitionedImage(image, 64 << 20, TableType::Mbr, layout, &m_error))
            return;
        CNbdDevice::Setup setup;
        setup.filters = {"delay"};
        setup.parameters = {image, "rdelay=200ms"};
        setup.loopOptions = "--direct-io=on";
        setup.loopPartitions = true;
        m_device = CNbdDevice::Start(m_dir.Path().string(), setup, &m_error);
    }

    // Empty when the disk is attached.
    const std::string& Error() const { return m_error; }
    // The loop device and its partition nodes.
    std::string Nodes() const
    {
        std::string nodes = m_device->DevicePath();
        for (int n = 1; n <= 4; ++n)
            nodes += " " + m_device->Loop()->PartitionPath(n);
        return nodes;
    }
    std::string Disk() const { return m_device->DevicePath(); }

private:
    Fixtures::CTempDir m_dir;
    std::unique_ptr<Fixtures::CNbdDevice> m_device;
    std::string m_error;
};

QCoreApplication& Application()
{
    static int argc = 1;
    static char name[] = "bench_disk_refresh";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// The main window's refresh of a machine with the slow disk: the drive objects made and the
// examination started (what precedes the first window), the first answer, and every answer.
void BM_RefreshSlowDisk(benchmark::State& state)
{
    Application();
    CDriveMap::DetachAll();
    CSlowDisk slow;
    if (!slow.Error().empty()) {
        state.SkipWithError(slow.Error().c_str());
        return;
    }
    double toWindow = 0;
    double toFirst = 0;
    double toAll = 0;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<CGenericDisk>> disks = CreateAllDisks(nullptr, false);
        CDiskExaminer examiner;
        examiner.SetTimeout(std::chrono::minutes(5));
        QEventLoop loop;
        qint64 first = -1;
        QObject::connect(&examiner, &CDiskExaminer::logicalExamined, [&] {
            if (first < 0)
                first = clock.nsecsElapsed();
        });
        QObject::connect(&examiner, &CDiskExaminer::finished, &loop, &QEventLoop::quit);
        examiner.Start();
        toWindow += clock.nsecsElapsed() / 1e6;
        loop.exec();
        toFirst += first / 1e6;
        toAll += clock.nsecsElapsed() / 1e6;
        ++rounds;
    }
    state.counters["ms_to_window"] = toWindow / rounds;
    state.counters["ms_to_first_answer"] = toFirst / rounds;
    state.counters["ms_to_complete_refresh"] = toAll / rounds;
}
BENCHMARK(BM_RefreshSlowDisk)->Iterations(2)->Unit(benchmark::kMillisecond);

// Wall time of a shell command, in milliseconds; negative when it failed.
double TimeCommand(const std::string& command)
{
    QElapsedTimer clock;
    clock.start();
    const int status = std::system(command.c_str());
    return status == 0 ? clock.nsecsElapsed() / 1e6 : -1;
}

// `sectorix --report`, `blkid -p` and `lsblk -O` on the slow disk, each after the page cache of
// its nodes is dropped (blockdev --flushbufs: the program reads directly, the tools through the
// cache), so that every read reaches nbdkit.
void BM_ReportSlowDisk(benchmark::State& state)
{
    CDriveMap::DetachAll();
    CSlowDisk slow;
    if (!slow.Error().empty()) {
        state.SkipWithError(slow.Error().c_str());
        return;
    }
    const std::string flush = "blockdev --flushbufs " + slow.Nodes() + " && ";
    double report = 0;
    double blkid = 0;
    double lsblk = 0;
    int rounds = 0;
    for (auto _ : state) {
        report += TimeCommand(flush + SECTORIX_BINARY_DIR "/sectorix --report >/dev/null");
        blkid += TimeCommand(flush + "blkid -p " + slow.Nodes() + " >/dev/null");
        lsblk += TimeCommand(flush + "lsblk -O " + slow.Disk() + " >/dev/null");
        ++rounds;
    }
    state.counters["ms_sectorix_report"] = report / rounds;
    state.counters["ms_blkid_p"] = blkid / rounds;
    state.counters["ms_lsblk_O"] = lsblk / rounds;
}
BENCHMARK(BM_ReportSlowDisk)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
