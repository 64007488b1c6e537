// What one refresh of the main window costs the platform layer: every query that the disk
// objects make for the 36 positions, on this machine's drives alone and with attached images
// (a partitioned image with three volumes, a bare NTFS volume, a floppy image).
#include "platform/DriveMap.h"
#include "support/Fixtures.h"
#include "platform/SectorDevice.h"

#include <benchmark/benchmark.h>

namespace {

// The queries of one refresh: one snapshot, and every query the disk objects make of it.
void RefreshAllPositions(benchmark::State& state)
{
    std::uint64_t answers = 0;
    const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot();
    for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n) {
        const auto source = snapshot->PhysicalSource(n);
        if (!source || !CSectorDevice::Open(*source, DeviceAccess::Query))
            continue;
        answers += snapshot->Geometry(n).has_value();
        answers += snapshot->PhysicalPerformance(n).has_value();
    }
    for (int n = 0; n < CDriveMap::kLogicalPositions; ++n) {
        if (!(snapshot->LogicalDriveMask() & (1u << n)))
            continue;
        const auto source = snapshot->LogicalSource(n);
        if (source)
            answers += CSectorDevice::Open(*source, DeviceAccess::Read).has_value();
        answers += snapshot->PartitionInfo(n).has_value();
        answers += snapshot->LogicalPerformance(n).has_value();
        answers += snapshot->DriveType(n).has_value();
        answers += snapshot->VolumeInfo(n).has_value();
        answers += snapshot->FreeSpace(n).has_value();
    }
    benchmark::DoNotOptimize(answers);
    state.counters["answers"] = static_cast<double>(answers);
}

// Only where each position is, from the kept snapshot: the lookups of callers outside a
// refresh.
void LocateAllPositions()
{
    std::uint32_t found = CDriveMap::Current()->LogicalDriveMask();
    for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n)
        found += CDriveMap::PhysicalSource(n).has_value();
    for (int n = 0; n < CDriveMap::kLogicalPositions; ++n)
        found += CDriveMap::LogicalSource(n).has_value();
    benchmark::DoNotOptimize(found);
}

struct CImages
{
    CImages()
    {
        std::string why;
        const std::vector<Fixtures::CPartitionSpec> layout = {
            {2048, 32768, "7", Fixtures::Content::Ntfs, "NTFS"},
            {34816, 98304, "c", Fixtures::Content::Fat32, "FAT32"},
            {133120, 59392, "6", Fixtures::Content::Fat16, "FAT16"},
        };
        ok = Fixtures::MakePartitionedImage(dir.File("disk.img"), 96 << 20, Fixtures::TableType::Mbr, layout, &why) &&
             Fixtures::FormatVolume(dir.File("bare.img"), 16 << 20, Fixtures::Content::Ntfs, "BARE", &why) &&
             Fixtures::FormatVolume(dir.File("floppy.img"), 1474560, Fixtures::Content::Fat12, "FLOPPY", &why);
        error = why;
    }
    std::vector<std::string> Paths() const
    {
        return {dir.File("disk.img"), dir.File("bare.img"), dir.File("floppy.img")};
    }
    Fixtures::CTempDir dir;
    bool ok = false;
    std::string error;
};

void BM_RefreshMachineDrives(benchmark::State& state)
{
    CDriveMap::DetachAll();
    for (auto _ : state)
        RefreshAllPositions(state);
}
BENCHMARK(BM_RefreshMachineDrives)->Unit(benchmark::kMicrosecond);

// Runs `iteration` as the benchmark's loop with the images attached, detached again after.
template <class Iteration>
void RunWithAttachedImages(benchmark::State& state, Iteration iteration)
{
    CImages images;
    if (!images.ok) {
        state.SkipWithError(images.error.c_str());
        return;
    }
    CDriveMap::DetachAll();
    CDriveMap::Attach(images.Paths());
    for (auto _ : state)
        iteration();
    CDriveMap::DetachAll();
}

void BM_RefreshWithAttachedImages(benchmark::State& state)
{
    RunWithAttachedImages(state, [&state] { RefreshAllPositions(state); });
}
BENCHMARK(BM_RefreshWithAttachedImages)->Unit(benchmark::kMicrosecond);

void BM_LocateMachineDrives(benchmark::State& state)
{
    CDriveMap::DetachAll();
    for (auto _ : state)
        LocateAllPositions();
}
BENCHMARK(BM_LocateMachineDrives)->Unit(benchmark::kMicrosecond);

void BM_LocateWithAttachedImages(benchmark::State& state)
{
    RunWithAttachedImages(state, LocateAllPositions);
}
BENCHMARK(BM_LocateWithAttachedImages)->Unit(benchmark::kMicrosecond);

// The map built from scratch, as after a disk appears: attaching drops the cached map.
void BM_RebuildWithAttachedImages(benchmark::State& state)
{
    CImages images;
    if (!images.ok) {
        state.SkipWithError(images.error.c_str());
        return;
    }
    for (auto _ : state) {
        CDriveMap::DetachAll();
        CDriveMap::Attach(images.Paths());
        benchmark::DoNotOptimize(CDriveMap::Current()->LogicalDriveMask());
    }
    CDriveMap::DetachAll();
}
BENCHMARK(BM_RebuildWithAttachedImages)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
