// Writes one sector of an image file through the journalled write, as the sector view does,
// and says on standard output how far it went, so that a test can kill it at a known point:
//
//   journal_write_probe IMAGE SECTOR BYTE [--stop-after-journal]
//
// fills SECTOR (512 bytes) with BYTE (decimal). With --stop-after-journal it prints
// "journalled ID" once the journal is on the disk and then waits, before the write, until
// it is killed. Otherwise it prints "written ID" (exit 0) or the stage it stopped at (exit 2).
// The journal is the one of $XDG_STATE_HOME.
#include "platform/JournalledWrite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc < 4)
        return 2;
    const bool stop = argc > 4 && std::strcmp(argv[4], "--stop-after-journal") == 0;
    CSectorWriteRequest request;
    request.source = {argv[1], 0, 0};
    request.drive = argv[1];
    request.sector = std::strtoull(argv[2], nullptr, 10);
    request.sectorSize = 512;
    request.bytes.assign(512, static_cast<std::uint8_t>(std::atoi(argv[3])));
    CUndoJournal journal(CUndoJournal::DefaultFolder());
    const auto open = [&request](int* error) -> std::unique_ptr<CSectorSource> {
        COpenResult opened = CSectorDevice::Open(request.source, DeviceAccess::ReadWrite);
        if (!opened) {
            *error = opened.Error().errorNumber;
            return nullptr;
        }
        return std::move(*opened);
    };
    const CSectorWriteResult result = WriteSector(journal, request, open, "probe", [stop](const std::string& id) {
        if (!stop)
            return;
        std::printf("journalled %s\n", id.c_str());
        std::fflush(stdout);
        while (true)
            ::pause();
    });
    if (result.stage != WriteStage::Written) {
        std::printf("stopped at stage %d, error %d\n", static_cast<int>(result.stage), result.error);
        return 2;
    }
    std::printf("written %s\n", result.id.c_str());
    return 0;
}
