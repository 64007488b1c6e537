// What the structure decoder costs beside the read of the sector it decodes: a GPT disk image
// made by sfdisk (128 entries, eight partitions) in $SECTORIX_BENCH_DIR (default /tmp), read
// without the page cache where the file system allows it (as the view reads). For the MBR,
// the GPT header and the first sector of the entries:
//   BM_ReadSector     one sector read from the device;
//   BM_ExplainWarm    decoding it with the sectors it needs already read (the view's case once
//                     the drive's tables are known: it keeps one reader per drive);
//   BM_ExplainCold    decoding it with a new reader, which reads all it needs first;
//   BM_CheckDrive     the whole-drive check, with a new reader.
#include "disk/structure/Structure.h"
#include "platform/SectorDevice.h"
#include "tools/structure/StructureExplain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t kImageBytes = std::uint64_t(64) << 20;

const std::string& Image()
{
    static const std::string path = [] {
        const char* dir = std::getenv("SECTORIX_BENCH_DIR");
        const std::string file = std::string(dir ? dir : "/tmp") + "/sectorix-bench-structure.img";
        if (::access(file.c_str(), R_OK) != 0) {
            std::FILE* out = std::fopen(file.c_str(), "wb");
            if (!out || ::ftruncate(::fileno(out), static_cast<off_t>(kImageBytes)) != 0)
                std::abort();
            std::fclose(out);
            std::string script = "label: gpt\n";
            for (int n = 0; n < 8; ++n)
                script += "size=8M, name=\"part " + std::to_string(n + 1) + "\"\n";
            script.pop_back();
            script += "\n";
            std::FILE* sfdisk = ::popen(("/usr/sbin/sfdisk -q '" + file + "' > /dev/null 2>&1").c_str(), "w");
            if (!sfdisk)
                std::abort();
            std::fputs(script.c_str(), sfdisk);
            if (::pclose(sfdisk) != 0) {
                // Eight partitions of 8 MiB do not fit after the table: the last one takes the rest.
                std::remove(file.c_str());
                std::abort();
            }
        }
        return file;
    }();
    return path;
}

struct CDrive
{
    std::unique_ptr<CSectorDevice> device;
    Structure::CDriveFacts facts;
};

CDrive& Drive()
{
    static CDrive drive = [] {
        CDrive opened;
        COpenResult device = CSectorDevice::Open(CDriveSource{Image()}, DeviceAccess::Read);
        if (!device)
            std::abort();
        opened.device = std::move(*device);
        opened.facts.sectorSize = opened.device->LogicalBlockSize();
        opened.facts.sectorCount = opened.device->SizeBytes() / opened.facts.sectorSize;
        opened.facts.wholeDisk = true;
        return opened;
    }();
    return drive;
}

void BM_ReadSector(benchmark::State& state)
{
    CDrive& drive = Drive();
    std::vector<std::uint8_t> sector(drive.facts.sectorSize);
    for (auto _ : state) {
        const IoResult result = drive.device->Read(static_cast<std::uint64_t>(state.range(0)) * sector.size(), sector);
        if (!result.Complete())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(sector.data());
    }
    state.SetLabel(drive.device->IsDirect() ? "direct" : "page cache");
}

void BM_ExplainWarm(benchmark::State& state)
{
    CDrive& drive = Drive();
    Structure::CStructureReader reader(*drive.device, drive.facts);
    (void)StructureExplain::Explain(reader, static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
        auto decoded = StructureExplain::Explain(reader, static_cast<std::uint64_t>(state.range(0)));
        if (!decoded)
            state.SkipWithError("nothing decoded");
        benchmark::DoNotOptimize(decoded);
    }
}

void BM_ExplainCold(benchmark::State& state)
{
    CDrive& drive = Drive();
    for (auto _ : state) {
        Structure::CStructureReader reader(*drive.device, drive.facts);
        auto decoded = StructureExplain::Explain(reader, static_cast<std::uint64_t>(state.range(0)));
        if (!decoded)
            state.SkipWithError("nothing decoded");
        benchmark::DoNotOptimize(decoded);
    }
}

void BM_CheckDrive(benchmark::State& state)
{
    CDrive& drive = Drive();
    for (auto _ : state) {
        Structure::CStructureReader reader(*drive.device, drive.facts);
        auto findings = StructureExplain::Check(reader);
        if (!findings.empty())
            state.SkipWithError("findings on a clean disk");
        benchmark::DoNotOptimize(findings);
    }
}

// Sector 0: the protective MBR; 1: the GPT header; 2: the first four entries.
BENCHMARK(BM_ReadSector)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExplainWarm)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExplainCold)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckDrive)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
