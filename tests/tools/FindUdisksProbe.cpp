// Searches a block device for "SECTORIX" as the sector view's find action does (a background
// search opening the drive through CFindSearch::DeviceReader) and prints one line:
//   hits SECTOR:OFFSET ...   (in hit order; none after "hits" when the pattern is absent)
//   cannot open
// The udisks2 tests run it as a user without the rights to the device node.
#include "tools/FindSearch.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    CFindSearch::Request request;
    request.open = CFindSearch::DeviceReader(CDriveSource{argv[1], 0, 0});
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
