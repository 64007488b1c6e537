// Reads a block device as the sector view's tools do, and prints one line:
//   find DEVICE           searches sectors 0 to 63 for "SECTORIX" in the background, as the
//                         find action does: "hits SECTOR:OFFSET ..." in hit order, or
//                         "cannot open"
//   record SECTOR DEVICE  loads the NTFS record at SECTOR, as the record information action
//                         does: "record N entries", or "no record"
// The udisks2 tests run it as a user without the rights to the device node.
#include "tools/FindSearch.h"
#include "tools/InfoNtfs.h"

#include <QApplication>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

int Find(const char* device)
{
    CFindSearch::Request request;
    request.open = CFindSearch::DeviceReader(CDriveSource{device, 0, 0});
    request.range = {0, 63};
    request.pattern.textMode = kTextAscii;
    request.pattern.ascii.assign({'S', 'E', 'C', 'T', 'O', 'R', 'I', 'X'});
    request.pattern.unicode.assign({u'S'});

    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::string hits;
    CFindSearch search;
    const bool started = search.Start(std::move(request), [&](unsigned message, WPARAM offset, LPARAM sector) {
        std::lock_guard guard(lock);
        if (message == WM_FIND_HIT) {
            hits += " " + std::to_string(sector) + ":" + std::to_string(offset);
            search.Next();
        } else if (message == WM_FIND_ENDED) {
            done = true;
            ended.notify_all();
        }
    });
    if (!started)
        return 1;
    {
        std::unique_lock guard(lock);
        ended.wait(guard, [&] { return done; });
    }
    const CFindSearch::Outcome outcome = search.GetOutcome();
    search.Stop();
    std::printf(outcome.opened ? "hits%s\n" : "cannot open\n", hits.c_str());
    return 0;
}

int Record(int argc, char** argv, std::uint64_t sector, const char* device)
{
    // Qt wants a runtime folder of the user's own; the probe's user has none here.
    char runtime[] = "/tmp/sectorix-probe-XXXXXX";
    if (!::mkdtemp(runtime))
        return 1;
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        QApplication application(argc, argv);
        CNtfsRecord record(nullptr, CDriveSource{device, 0, 0}, 512, sector);
        if (record.EntryCount() == 0)
            std::printf("no record\n");
        else
            std::printf("record %zu entries\n", record.EntryCount());
    }
    ::rmdir(runtime);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "find") == 0)
        return Find(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "record") == 0)
        return Record(argc, argv, std::stoull(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: %s find DEVICE | record SECTOR DEVICE\n", argv[0]);
    return 2;
}
