// `sectorix --find` over an NBD export and over a qcow2 image, each beside the read limit of
// the same server: `nbdcopy URI null:` on the same export (nbdkit's file plugin on a Unix
// socket), and nbdcopy through the same qemu-nbd command that the program starts for the
// qcow2 (socket activation, --read-only). One 1 GiB image of text-like filler with planted
// hits, made once in $SECTORIX_BENCH_DIR (default /tmp) and its qcow2 made from it by
// qemu-img; both are read once first so that every run reads them from the page cache.
#include "support/Fixtures.h"
#include "support/NbdDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::uint64_t kImageBytes = std::uint64_t(1) << 30;
constexpr std::uint64_t kHitEvery = std::uint64_t(16) << 20;

std::string BenchDir()
{
    const char* dir = std::getenv("SECTORIX_BENCH_DIR");
    return std::string(dir ? dir : "/tmp");
}

const std::string& RawImage()
{
    static const std::string path = [] {
        const std::string file = BenchDir() + "/sectorix-bench-nbd.img";
        if (::access(file.c_str(), R_OK) != 0) {
            std::vector<char> block(std::size_t(1) << 20);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = "the quick brown fox jumps over the lazy dog nnn "[i % 48];
            std::FILE* out = std::fopen(file.c_str(), "wb");
            for (std::uint64_t offset = 0; out && offset < kImageBytes; offset += block.size()) {
                std::memcpy(block.data() + 1000, offset % kHitEvery == 0 ? "NeEdLe" : "quick ", 6);
                std::fwrite(block.data(), 1, block.size(), out);
            }
            if (out)
                std::fclose(out);
        }
        Fixtures::RunCommand("cat " + Fixtures::Quote(file) + " > /dev/null");
        return file;
    }();
    return path;
}

const std::string& QcowImage()
{
    static const std::string path = [] {
        const std::string file = BenchDir() + "/sectorix-bench-nbd.qcow2";
        if (::access(file.c_str(), R_OK) != 0)
            Fixtures::RunCommand("qemu-img convert -q -f raw -O qcow2 " + Fixtures::Quote(RawImage()) + " " +
                                 Fixtures::Quote(file));
        Fixtures::RunCommand("cat " + Fixtures::Quote(file) + " > /dev/null");
        return file;
    }();
    return path;
}

// nbdkit serving the raw image on a Unix socket for the whole run.
const Fixtures::CNbdServer* Server()
{
    static Fixtures::CTempDir dir;
    static const std::unique_ptr<Fixtures::CNbdServer> server = [] {
        Fixtures::CNbdServer::Setup setup;
        setup.parameters = {"file=" + RawImage()};
        setup.readOnly = true;
        std::string why;
        auto started = Fixtures::CNbdServer::Start(dir.Path().string(), setup, &why);
        if (!started)
            std::fprintf(stderr, "%s\n", why.c_str());
        return started;
    }();
    return server.get();
}

void RunEach(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        if (Fixtures::RunCommand(command + " > /dev/null 2>&1") > 1)  // --find: 1 is "no hits"
            state.SkipWithError(("failed: " + command).c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

const std::string kSectorix = SECTORIX_BINARY_DIR "/sectorix";

void BM_FindOverNbdSocket(benchmark::State& state)
{
    if (!Server())
        return state.SkipWithError("nbdkit did not start");
    RunEach(state, kSectorix + " --find NeEdLe " + Fixtures::Quote(Server()->Uri()));
}

void BM_NbdcopyOverNbdSocket(benchmark::State& state)
{
    if (!Server())
        return state.SkipWithError("nbdkit did not start");
    RunEach(state, "nbdcopy " + Fixtures::Quote(Server()->Uri()) + " null:");
}

void BM_FindOverQcow2(benchmark::State& state)
{
    RunEach(state, kSectorix + " --find NeEdLe " + Fixtures::Quote(QcowImage()));
}

void BM_NbdcopyThroughQemuNbd(benchmark::State& state)
{
    RunEach(state, "nbdcopy -- [ qemu-nbd --format=qcow2 --read-only -- " + Fixtures::Quote(QcowImage()) + " ] null:");
}

}  // namespace

BENCHMARK(BM_FindOverNbdSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_NbdcopyOverNbdSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FindOverQcow2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_NbdcopyThroughQemuNbd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
