// The owner index against The Sleuth Kit's own tools, in the same run, on an ext4 volume of
// 100,000 files in 100 folders made by mkfs.ext4 -d (4096-byte blocks, each file one block),
// read from the page cache: building the index beside `fls -r -p` (one walk that lists the
// names), and one lookup of the built index beside `ifind -d` (a walk for every question).
// The image is made once in $SECTORIX_BENCH_DIR (default /tmp) and kept for the next run.
#include "platform/SectorDevice.h"
#include "tools/owner/OwnerIndex.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// These two counts reach only the generated script, where `-N 110000` and the 1G size are written
// out apart from them. 100 * 1000 files and 100 folders need 100,100 inodes, so raising either
// count much means raising those too.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

std::string ImagePath()
{
    const char* dir = std::getenv("SECTORIX_BENCH_DIR");
    return std::string(dir ? dir : "/tmp") + "/sectorix-bench-owner-ext4.img";
}

const std::string& Image()
{
    // The lambda runs once per process, on the first call. A failure is kept as well: later
    // callers get the same empty path and the making is not tried again.
    static const std::string path = [] {
        const std::string image = ImagePath();
        // Only the presence of a readable file is checked, so an image made with other counts is
        // reused until it is deleted.
        if (::access(image.c_str(), R_OK) != 0) {
            const std::string tree = image + ".tree";
            // Each file gets its own path as content (`d1/1` holds "d1/1"), because an empty file
            // would own no data block to look up. With `set -e` a failed mkfs.ext4 stops the
            // script before the mv, so a half-made image stays under `.part` and never passes the
            // check above.
            const std::string script =
                "set -e; rm -rf '" + tree + "'; mkdir -p '" + tree + "'; cd '" + tree + "'; "
                "for d in $(seq 1 " + std::to_string(kFolders) + "); do mkdir d$d; (cd d$d; "
                "seq 1 " + std::to_string(kFilesPerFolder) + " | xargs -n 500 touch); "
                "for f in d$d/*; do echo $f > $f; done; done; "
                "mkfs.ext4 -q -F -b 4096 -N 110000 -d . '" + image + ".part' 1G; "
                "mv '" + image + ".part' '" + image + "'; cd /; rm -rf '" + tree + "'";
            // The script holds single quotes itself, so it goes through a file and not through a
            // quoted `bash -c` argument.
            const std::string scriptFile = image + ".sh";
            if (std::FILE* out = std::fopen(scriptFile.c_str(), "w")) {
                std::fputs(script.c_str(), out);
                std::fclose(out);
            }
            const int status = std::system(("bash '" + scriptFile + "'").c_str());
            ::unlink(scriptFile.c_str());
            if (status != 0)
                return std::string();
        }
        // Reading the whole image once puts it in the page cache before anything is timed.
        std::system(("cat '" + image + "' > /dev/null").c_str());
        return image;
    }();
    return path;
}

// The time includes starting the shell and the tool, not just the tool's walk. A non-zero exit
// status gives -1.
double RunSeconds(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto end = std::chrono::steady_clock::now();
    return status == 0 ? std::chrono::duration<double>(end - start).count() : -1;
}

std::unique_ptr<COwnerIndex> BuildIndex(const std::string& image)
{
    COpenResult opened = CSectorDevice::Open(CDriveSource{image}, DeviceAccess::Read);
    if (!opened)
        return nullptr;
    std::shared_ptr<CSectorDevice> device = std::move(*opened);
    // Set before Build, so that the index reads the cached pages as the command-line tools do.
    device->UsePageCache();
    auto index = std::make_unique<COwnerIndex>();
    index->Build(device, CDriveSource{image}, device->SizeBytes(), device->LogicalBlockSize(), {});
    return index;
}

void BM_Fls_Recursive(benchmark::State& state)
{
    const std::string image = Image();
    if (image.empty())
        return state.SkipWithError("the image could not be made");
    for (auto _ : state)
        state.SetIterationTime(RunSeconds("fls -r -p '" + image + "' > /dev/null"));
}

void BM_OwnerIndex_Build(benchmark::State& state)
{
    const std::string image = Image();
    if (image.empty())
        return state.SkipWithError("the image could not be made");
    std::size_t memory = 0;
    std::size_t runs = 0;
    std::size_t names = 0;
    for (auto _ : state) {
        // The clock covers opening the device and building. The state check and the index's
        // destruction fall outside it.
        const auto start = std::chrono::steady_clock::now();
        const std::unique_ptr<COwnerIndex> index = BuildIndex(image);
        const auto end = std::chrono::steady_clock::now();
        if (!index || index->CurrentState() != COwnerIndex::State::Ready)
            return state.SkipWithError("the index was not built");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        memory = index->MemoryBytes();
        runs = index->RunCount();
        names = index->EntryCount();
    }
    state.counters["names"] = static_cast<double>(names);
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["MiB"] = static_cast<double>(memory) / (1 << 20);
}

// The sectors asked: data sectors of files spread over the volume.
std::vector<std::uint64_t> Questions(const COwnerIndex& index, std::size_t count)
{
    // The fixed seed repeats the same choice on each run over an equal index. Folders and entries
    // without ranges are drawn again, so the index must hold at least one file with data or the
    // loop does not end.
    std::vector<std::uint64_t> sectors;
    std::mt19937 random(7);
    while (sectors.size() < count) {
        const auto entry = static_cast<std::uint32_t>(random() % index.EntryCount());
        const auto ranges = index.EntryRanges(entry);
        if (!ranges.empty() && !index.Entry(entry).directory)
            sectors.push_back(ranges.front().first);
    }
    return sectors;
}

void BM_OwnerIndex_Lookup(benchmark::State& state)
{
    const std::string image = Image();
    // Static, because the library may call this function several times while it settles the
    // iteration count, and the build should happen once.
    static const std::unique_ptr<COwnerIndex> index = image.empty() ? nullptr : BuildIndex(image);
    if (!index)
        return state.SkipWithError("the index was not built");
    const std::vector<std::uint64_t> sectors = Questions(*index, 1024);
    std::size_t at = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(index->Owners(sectors[at++ % sectors.size()]));
}

void BM_Ifind_Data(benchmark::State& state)
{
    const std::string image = Image();
    // The index serves only to pick sectors that belong to files; ifind does not use it.
    static const std::unique_ptr<COwnerIndex> index = image.empty() ? nullptr : BuildIndex(image);
    if (!index)
        return state.SkipWithError("the index was not built");
    const std::vector<std::uint64_t> sectors = Questions(*index, 16);
    std::size_t at = 0;
    for (auto _ : state) {
        // Eight 512-byte sectors make one block, so sector 8192 is asked as block 1024.
        const std::uint64_t block = sectors[at++ % sectors.size()] / 8;  // 4096-byte blocks
        state.SetIterationTime(RunSeconds("ifind -d " + std::to_string(block) + " '" + image + "' > /dev/null"));
    }
}

}  // namespace

BENCHMARK(BM_Fls_Recursive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OwnerIndex_Build)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OwnerIndex_Lookup)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Ifind_Data)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
