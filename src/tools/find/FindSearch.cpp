/*
 * Runs a sector search on two threads that share one reference-counted state. The scan thread
 * opens the drive, searches it and puts each hit in a ring; the reporter thread takes the hits out
 * in order, posts one and keeps its slot until Next is called. A mark written after the last hit
 * makes the reporter post the end message behind all the hits. Stop sets the stop flag, cuts off
 * the receiver and then waits for the threads.
 */
#include "tools/find/FindSearch.h"

#include "base/DeviceLog.h"
#include "tools/ToolsLog.h"

#include <array>
#include <cerrno>
#include <chrono>

struct CFindSearch::Shared
{
    struct Slot
    {
        std::uint8_t state = kFree;
        CFindHit hit;
    };

    // Guards the ring, the two events and the outcome.
    std::mutex lock;
    // The scan and the reporter wait on this one variable for different conditions, so changes are
    // signalled with notify_all; waking a single thread could pick the one whose condition still
    // fails.
    std::condition_variable changed;
    bool stop = false;
    bool next = false;
    bool workerDone = false;
    std::array<Slot, kSlots> ring;
    Outcome outcome;

    // Guards `post`; cleared by Stop so that nothing reaches the receiver afterwards.
    std::mutex postLock;
    Post post;

    // `post` is called with postLock held, so Stop waits for a call in progress before it clears
    // the receiver. The receiver must not call Stop from within `post`: the same thread would lock
    // postLock twice.
    void Send(unsigned message, WPARAM wParam, LPARAM lParam)
    {
        std::lock_guard guard(postLock);
        if (post)
            post(message, wParam, lParam);
    }

    bool Stopping()
    {
        std::lock_guard guard(lock);
        return stop;
    }
};

COpenResult OpenSearchDevice(const CDriveSource& source, AccessFallback fallback)
{
    COpenResult opened = CSectorDevice::Open(source, DeviceAccess::Read, fallback);
    if (!opened) {
        LogDeviceFailure(lcTools, OpenFailureLogText(source, opened.Error().errorNumber));
        return opened;
    }
    if (!(*opened)->IsBlockDevice())
        (*opened)->UsePageCache();
    return opened;
}

SectorReader SearchReader(std::shared_ptr<CSectorDevice> device)
{
    return [device = std::move(device)](std::uint64_t offset, std::span<std::uint8_t> buffer) {
        const IoResult result = device->Read(offset, buffer);
        if (result.error != 0 && result.error != ENXIO)
            LogDeviceFailure(lcTools, ReadFailureLogText(device->Source(), result));
        return result;
    };
}

CFindSearch::OpenReader CFindSearch::DeviceReader(const CDriveSource& source)
{
    // The source is captured by value: the opening happens later, on the scan thread, when the
    // caller's object may be gone.
    return [source]() -> SectorReader {
        COpenResult opened = OpenSearchDevice(source, AccessFallback::AskUdisks);
        if (!opened)
            return {};
        return SearchReader(std::move(*opened));
    };
}

CFindSearch::CFindSearch() = default;

CFindSearch::~CFindSearch()
{
    Stop();
}

bool CFindSearch::Start(Request request, Post post)
{
    Stop();
    auto shared = std::make_shared<Shared>();
    shared->post = std::move(post);
    m_shared = shared;
    // The scan and the reporter each hold a thread for the whole search.
    m_pThreads = std::make_unique<CWorker>(2, kJoinWait);
    // Each task holds its own share of the state, so Stop can drop m_shared while a scan is stuck
    // in a read. Two threads are required: on one, the reporter would queue behind a scan that
    // waits for it as soon as the ring is full.
    const bool started =
        m_pThreads->Post([shared, request = std::move(request)](const CStopToken&) mutable {
            RunWorker(shared, std::move(request));
        })
        && m_pThreads->ThreadCount() == 2 && m_pThreads->Post([shared](const CStopToken&) { RunReporter(shared); });
    if (!started) {
        Stop();
        return false;
    }
    return true;
}

void CFindSearch::Next()
{
    if (!m_shared)
        return;
    std::lock_guard guard(m_shared->lock);
    // A flag, not a count: two calls before the reporter looks release one hit.
    m_shared->next = true;
    m_shared->changed.notify_all();
}

void CFindSearch::Stop(int workerWaitMs)
{
    if (!m_shared)
        return;
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->stop = true;
        m_shared->changed.notify_all();
    }
    {
        std::lock_guard guard(m_shared->postLock);
        m_shared->post = nullptr;
    }
    // The reporter ends at once, the scan before its next block; a scan stuck in a read is
    // left to its thread, which holds its own share of everything it touches.
    m_pThreads->RequestStop();
    m_pThreads->WaitIdle(std::chrono::milliseconds(workerWaitMs));
    m_pThreads.reset();
    m_shared.reset();
}

CFindSearch::Outcome CFindSearch::GetOutcome() const
{
    if (!m_shared)
        return {};
    std::lock_guard guard(m_shared->lock);
    return m_shared->outcome;
}

std::uint8_t CFindSearch::SlotStateOf(int slot) const
{
    if (!m_shared || slot < 0 || slot >= kSlots)
        return kFree;
    std::lock_guard guard(m_shared->lock);
    return m_shared->ring[static_cast<std::size_t>(slot)].state;
}

void CFindSearch::RunWorker(std::shared_ptr<Shared> shared, Request request)
{
    int write = 0;
    // Waits for the slot at the write position to be free of a hit; false on stop.
    auto waitForSlot = [&](std::unique_lock<std::mutex>& guard) {
        // Slots are reused in a circle. With 20 hits not yet released, `write` is back on an
        // occupied slot, and the 21st hit waits here until the reporter frees it.
        shared->changed.wait(guard, [&] { return shared->stop || shared->ring[static_cast<std::size_t>(write)].state != kHit; });
        return !shared->stop;
    };

    CFindScanResult result;
    // A drive that cannot be opened still goes through the outcome and the end mark below, so the
    // receiver gets its end message.
    SectorReader reader = request.open ? request.open() : SectorReader();
    const bool opened = static_cast<bool>(reader);
    if (opened) {
        CFindCallbacks callbacks;
        callbacks.stopRequested = [&] { return shared->Stopping(); };
        callbacks.progress = [&](std::uint64_t index, unsigned percent) {
            shared->Send(WM_FIND_PROGRESS, index, static_cast<LPARAM>(percent));
        };
        callbacks.hit = [&](const CFindHit& hit) {
            std::unique_lock guard(shared->lock);
            if (!waitForSlot(guard))
                return false;
            auto& slot = shared->ring[static_cast<std::size_t>(write)];
            slot.hit = hit;
            slot.state = kHit;
            write = (write + 1) % kSlots;
            shared->changed.notify_all();
            return true;
        };
        result = FindScan(reader, request.bytesPerSector, request.range, request.pattern, callbacks, request.shape);
    }
    reader = nullptr;  // closes the device

    std::unique_lock guard(shared->lock);
    // The outcome is filled in before the end mark, under the same lock, so it is complete when
    // the reporter sees the mark.
    shared->outcome.opened = opened;
    shared->outcome.scan = result;
    shared->outcome.finished = true;
    if (waitForSlot(guard))
        shared->ring[static_cast<std::size_t>(write)].state = kEndMark;
    shared->workerDone = true;
    shared->changed.notify_all();
}

void CFindSearch::RunReporter(std::shared_ptr<Shared> shared)
{
    int read = 0;
    while (true) {
        std::unique_lock guard(shared->lock);
        auto& slot = shared->ring[static_cast<std::size_t>(read)];
        shared->changed.wait(guard, [&] { return shared->stop || slot.state != kFree; });
        if (shared->stop || slot.state == kEndMark)
            break;
        const CFindHit hit = slot.hit;
        guard.unlock();
        shared->Send(WM_FIND_HIT, hit.offset, static_cast<LPARAM>(hit.sector));
        guard.lock();
        shared->changed.wait(guard, [&] { return shared->stop || shared->next; });
        if (shared->stop)
            break;
        shared->next = false;
        // The slot is freed only now, so the hit being shown counts against the 20 and the scan
        // can be at most 19 hits ahead.
        slot.state = kFree;
        read = (read + 1) % kSlots;
        shared->changed.notify_all();
    }
    shared->Send(WM_FIND_ENDED, 0, 0);
}
