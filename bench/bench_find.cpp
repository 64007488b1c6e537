// The search's throughput on a cached 2 GiB image with planted hits, side by side with the
// read limit (dd bs=1M) and ripgrep looking for the same two literals (8-bit and UTF-16LE,
// case-insensitive). The image is made once in $SECTORIX_BENCH_DIR (default /tmp) and read
// once before the runs so that every case but the direct ones reads it from the page cache.
#include "platform/SectorDevice.h"
#include "tools/find/FindScan.h"
#include "tools/find/FindSearch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t kImageBytes = std::uint64_t(2) << 30;
constexpr std::uint32_t kSector = 512;
constexpr std::uint64_t kHitEvery = std::uint64_t(16) << 20;  // a hit of each encoding every 16 MiB

std::string ImagePath()
{
    const char* dir = std::getenv("SECTORIX_BENCH_DIR");
    return std::string(dir ? dir : "/tmp") + "/sectorix-bench-find.img";
}

// Text-like filler (letters and blanks, many of them the pattern's first letter) so that
// the scan cannot skip fast over zeros.
const std::string& Image()
{
    static const std::string path = [] {
        const std::string file = ImagePath();
        if (::access(file.c_str(), R_OK) != 0) {
            std::vector<char> block(std::size_t(1) << 20);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = "the quick brown fox jumps over the lazy dog nnn "[i % 48];
            const char ascii[] = "NeEdLe";
            const char utf16[] = "n\0E\0e\0D\0l\0e\0";
            std::FILE* out = std::fopen(file.c_str(), "wb");
            for (std::uint64_t offset = 0; offset < kImageBytes; offset += block.size()) {
                if (offset % kHitEvery == 0) {
                    std::memcpy(block.data() + 1000, ascii, 6);
                    std::memcpy(block.data() + 5001, utf16, 12);
                } else {
                    std::memcpy(block.data() + 1000, "quick ", 6);
                    std::memcpy(block.data() + 5001, "the quick br", 12);
                }
                std::fwrite(block.data(), 1, block.size(), out);
            }
            std::fclose(out);
        }
        // Into the page cache.
        std::system(("cat '" + file + "' > /dev/null").c_str());
        return file;
    }();
    return path;
}

double RunSeconds(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto end = std::chrono::steady_clock::now();
    if (status != 0 && status != 256)
        return -1;
    return std::chrono::duration<double>(end - start).count();
}

void Report(benchmark::State& state, double seconds)
{
    state.SetIterationTime(seconds);
    state.counters["GB/s"] = benchmark::Counter(static_cast<double>(kImageBytes) / 1e9 / seconds);
}

void BM_ReadLimit_dd(benchmark::State& state)
{
    const std::string image = Image();
    for (auto _ : state)
        Report(state, RunSeconds("dd if='" + image + "' of=/dev/null bs=1M status=none"));
}

// What the machine's disk gives a direct reader: the limit of the direct cases.
void BM_ReadLimit_dd_Direct(benchmark::State& state)
{
    const std::string image = Image();
    for (auto _ : state)
        Report(state, RunSeconds("dd if='" + image + "' of=/dev/null bs=4M iflag=direct status=none"));
}

void BM_Ripgrep_TwoLiteralsIgnoreCase(benchmark::State& state)
{
    const std::string image = Image();
    for (auto _ : state)
        Report(state, RunSeconds("rg --no-config -a -i -c --no-unicode -e needle "
                                 "-e 'n\\x00e\\x00e\\x00d\\x00l\\x00e\\x00' '" + image + "' > /dev/null"));
}

CFindPattern Needle(std::uint8_t searchType = kSearchData)
{
    CFindPattern pattern;
    pattern.searchType = searchType;
    pattern.textMode = kTextBoth;
    pattern.ignoreCase = true;
    pattern.ascii = {'n', 'e', 'e', 'd', 'l', 'e'};
    pattern.unicode = {u'n', u'e', u'e', u'd', u'l', u'e'};
    return pattern;
}

enum class Path
{
    Engine,  // the search's own handle: the page cache for an image file
    Direct,  // a plain CSectorDevice handle, O_DIRECT: the machine's disk, not the cache
};

void Scan(benchmark::State& state, const CFindPattern& pattern, Path path, unsigned readers = 0)
{
    const std::string image = Image();
    for (auto _ : state) {
        COpenResult opened = path == Path::Engine ? OpenSearchDevice(CDriveSource{image})
                                                  : CSectorDevice::Open(CDriveSource{image}, DeviceAccess::Read);
        if (!opened) {
            state.SkipWithError("the image does not open");
            return;
        }
        const std::unique_ptr<CSectorDevice> device = std::move(*opened);
        const SectorReader read = [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            return device->Read(offset, buffer);
        };
        std::uint64_t hits = 0;
        CFindCallbacks callbacks;
        callbacks.hit = [&](const CFindHit&) { ++hits; return true; };
        callbacks.progress = [](std::uint64_t, unsigned) {};
        const auto start = std::chrono::steady_clock::now();
        const CFindScanResult result = FindScan(read, kSector, {0, kImageBytes / kSector - 1}, pattern, callbacks,
                                                CFindScanShape{std::size_t(4) << 20, readers});
        const auto end = std::chrono::steady_clock::now();
        Report(state, std::chrono::duration<double>(end - start).count());
        state.counters["hits"] = static_cast<double>(result.hits);
        state.counters["direct"] = device && device->IsDirect();
    }
}

void BM_FindScan_TwoPassesIgnoreCase(benchmark::State& state) { Scan(state, Needle(), Path::Engine); }
void BM_FindScan_FileRecords(benchmark::State& state) { Scan(state, Needle(kSearchFileRecords), Path::Engine); }
void BM_FindScan_TwoPassesIgnoreCase_Direct(benchmark::State& state) { Scan(state, Needle(), Path::Direct); }
void BM_FindScan_FileRecords_Direct(benchmark::State& state) { Scan(state, Needle(kSearchFileRecords), Path::Direct); }
void BM_FindScan_TwoPassesIgnoreCase_Readers(benchmark::State& state)
{
    Scan(state, Needle(), Path::Engine, static_cast<unsigned>(state.range(0)));
}

}  // namespace

BENCHMARK(BM_ReadLimit_dd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ripgrep_TwoLiteralsIgnoreCase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindScan_TwoPassesIgnoreCase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindScan_FileRecords)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLimit_dd_Direct)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindScan_TwoPassesIgnoreCase_Direct)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindScan_FileRecords_Direct)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindScan_TwoPassesIgnoreCase_Readers)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
