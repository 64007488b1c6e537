// A background search: a worker thread runs the scan and stores its hits in a ring of 20
// slots; a reporter thread hands them over one at a time, each after the user asked for the
// next one. Messages reach the receiver through `post`, called from those two threads:
//   WM_FIND_HIT (offset field, sector), once per hit in hit order;
//   WM_FIND_PROGRESS (index in the range, percentage), when the percentage changes;
//   WM_FIND_ENDED (0, 0), once, when the worker's end mark is reached or stop is seen.
// Window-free; the find engine posts these to the sector view, the tests record them.
//
// Both threads belong to a CWorker of the search, joined by Stop. Stop is cooperative: the
// worker sees it before its next block and while it waits for a free slot. A worker stuck in
// a read of a failing device is left to finish on its own thread: it owns its device handle,
// buffer and patterns, and posts nothing once stopped.
#pragma once

#include "base/WindowMessage.h"
#include "base/Worker.h"
#include "tools/find/FindScan.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Opens `source` read-only for a search; a failure is logged (sectorix.tools). A device is
// read directly where it allows, so that the search sees the sectors themselves,
// not a cached copy, and leaves the desktop's page cache alone. An image file is read through
// the page cache, whose pages are the file's current bytes: a file searched again, or just
// written, is then read at memory speed instead of from the disk once more. What the page
// cache fails around a bad sector is read again sector by sector, directly where the file
// allows, so that a file gives the hits and the unreadable count of a device.
COpenResult OpenSearchDevice(const CDriveSource& source, AccessFallback fallback = AccessFallback::None);

// Reads `device` for a scan, from several threads at once, and logs every read that fails
// (sectorix.tools); a read at or past the end of the device is the scan's end, no failure.
SectorReader SearchReader(std::shared_ptr<CSectorDevice> device);

class CFindSearch
{
public:
    static constexpr int kSlots = 20;

    enum SlotState : std::uint8_t { kFree = 0, kHit = 1, kEndMark = 2 };

    // Opens the drive on the worker thread; an empty reader when it cannot be opened.
    using OpenReader = std::function<SectorReader()>;
    using Post = std::function<void(unsigned message, WPARAM wParam, LPARAM lParam)>;

    struct Request
    {
        OpenReader open;
        std::uint32_t bytesPerSector = 512;
        CSectorRange range;
        CFindPattern pattern;
        CFindScanShape shape;
    };

    // What the worker found out; complete once WM_FIND_ENDED was posted.
    struct Outcome
    {
        bool opened = false;
        bool finished = false;  // the worker reached its end (range end, device end or stop)
        CFindScanResult scan;
    };

    // A reader over the drive `source`, opened by OpenSearchDevice, through udisks2 where the
    // sector view would be: a drive the user may view may also be searched.
    static OpenReader DeviceReader(const CDriveSource& source);

    CFindSearch();
    // Stops the search.
    ~CFindSearch();
    CFindSearch(const CFindSearch&) = delete;
    CFindSearch& operator=(const CFindSearch&) = delete;

    // Stops any earlier search, then starts the two threads. False when a thread could not
    // be made (nothing runs then).
    bool Start(Request request, Post post);
    // Lets the reporter hand over the next hit (an auto-reset event: one Next, one hit).
    void Next();
    // Ends both threads: the reporter at once, the worker before its next block. Nothing is
    // posted after Stop returns. Waits at most `workerWaitMs` for the worker.
    void Stop(int workerWaitMs = 1000);

    // Whether a search was started and Stop was not called since.
    bool Started() const { return m_pThreads != nullptr; }
    // The worker's findings (see Outcome).
    Outcome GetOutcome() const;
    // The state of each slot, for the tests of the ring.
    std::uint8_t SlotStateOf(int slot) const;

private:
    struct Shared;
    static void RunWorker(std::shared_ptr<Shared> shared, Request request);
    static void RunReporter(std::shared_ptr<Shared> shared);

    // What Stop waits for the threads to end, on top of workerWaitMs, once they are idle.
    static constexpr std::chrono::milliseconds kJoinWait{50};

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<CWorker> m_pThreads;
};
