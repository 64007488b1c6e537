// The cost of the write journal: one sector written to an image file through the journalled
// write (old bytes and record forced to the disk, the write, the read back) against the bare
// write of the same sector (O_DSYNC, as the view wrote before), and `--history` of a drive
// whose journal holds 10,000 records: reading and parsing them, and the whole command.
#include "support/Fixtures.h"

#include "platform/DriveIdentity.h"
#include "platform/JournalledWrite.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr std::uint32_t kSectorBytes = 512;

struct CBenchImage
{
    Fixtures::CTempDir dir;
    std::string image = (dir.Path() / "disk.img").string();
    std::string folder = (dir.Path() / "state").string();

    CBenchImage()
    {
        std::ofstream file(image, std::ios::binary);
        const std::string zeros(kSectorBytes * 1024, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
};

std::unique_ptr<CSectorSource> OpenForWriting(const CDriveSource& source, int* error)
{
    COpenResult opened = CSectorDevice::Open(source, DeviceAccess::ReadWrite);
    if (!opened) {
        *error = opened.Error().errorNumber;
        return nullptr;
    }
    return std::move(*opened);
}

void BM_WriteWithoutJournal(benchmark::State& state)
{
    CBenchImage image;
    const CDriveSource source{image.image, 0, 0};
    std::vector<std::uint8_t> bytes(kSectorBytes);
    std::uint64_t sector = 0;
    for (auto _ : state) {
        // Opened and closed for each write, as the view does now.
        int error = 0;
        const std::unique_ptr<CSectorSource> device = OpenForWriting(source, &error);
        bytes[0] = static_cast<std::uint8_t>(sector);
        if (!device || !device->Write(sector % 1024 * kSectorBytes, bytes).Complete())
            state.SkipWithError("write failed");
        ++sector;
    }
}
BENCHMARK(BM_WriteWithoutJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteWithJournal(benchmark::State& state)
{
    CBenchImage image;
    CUndoJournal journal(image.folder);
    CSectorWriteRequest request;
    request.source = {image.image, 0, 0};
    request.drive = "bench";
    request.sectorSize = kSectorBytes;
    request.bytes.assign(kSectorBytes, 0);
    const auto open = [&request](int* error) { return OpenForWriting(request.source, error); };
    for (auto _ : state) {
        request.sector = (request.sector + 1) % 1024;
        request.bytes[0] = static_cast<std::uint8_t>(request.bytes[0] + 1);
        if (WriteSector(journal, request, open, "bench").stage != WriteStage::Written)
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_WriteWithJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

// A journal of 10,000 records, made once by appending lines as Begin and Mark write them
// (without the fsyncs, which only the making would pay).
struct CFullJournal
{
    CBenchImage image;
    std::string identity = *DriveIdentity::Of({image.image, 0, 0});

    CFullJournal()
    {
        CUndoJournal journal(image.folder);
        CJournalRecord record;
        record.identity = identity;
        record.path = image.image;
        record.drive = "bench";
        record.sectorSize = kSectorBytes;
        record.shaBefore = std::string(64, 'a');
        record.shaAfter = std::string(64, 'b');
        const std::vector<std::uint8_t> old(kSectorBytes, 0);
        for (int i = 0; i < 10000; ++i) {
            record.sector = static_cast<std::uint64_t>(i);
            record.time = 1'800'000'000 + i;
            const std::optional<std::string> id = journal.Begin(record, old, nullptr);
            if (id)
                journal.Mark(*id, JournalState::Written, nullptr);
        }
    }
};

CFullJournal& FullJournal()
{
    static CFullJournal journal;
    return journal;
}

void BM_HistoryOf10000Records(benchmark::State& state)
{
    CFullJournal& full = FullJournal();
    const CUndoJournal journal(full.image.folder);
    for (auto _ : state) {
        std::string text;
        for (const CJournalRecord& record : journal.RecordsOf(full.identity))
            text += JournalHistoryLine(record) + "\n";
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_HistoryOf10000Records)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command as a user runs it: process start, Qt, the drive argument, the listing.
void BM_HistoryCommandOf10000Records(benchmark::State& state)
{
    CFullJournal& full = FullJournal();
    const std::string command = "XDG_STATE_HOME=" + full.image.dir.Path().string() + " " SECTORIX_BINARY_DIR
                                "/sectorix --history " + full.image.image + " >/dev/null";
    // The journal folder of the command is $XDG_STATE_HOME/sectorix.
    std::filesystem::rename(full.image.folder, full.image.dir.Path() / "sectorix");
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("--history failed");
    std::filesystem::rename(full.image.dir.Path() / "sectorix", full.image.folder);
}
BENCHMARK(BM_HistoryCommandOf10000Records)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
