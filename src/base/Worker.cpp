/*
 * Runs queued jobs on a few threads that share one core with the worker: a queue and bookkeeping
 * under a mutex, plus atomics that tokens read without it. Posting starts the threads if needed
 * and appends an entry; Run takes the oldest, calls it unlocked and signals its end. The
 * destructor requests stop, waits, joins the threads that ended and detaches the others, which are
 * counted in a process-wide registry until they finish. Where both mutexes are held, the core's is
 * taken first, then the registry's.
 */
#include "base/Worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

// What a token reads: shared by the worker, its threads and every token it handed out.
struct CStopToken::CState
{
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> generation{0};
};

bool CStopToken::StopRequested() const
{
    return m_state && m_state->stop.load(std::memory_order_acquire);
}

bool CStopToken::Stale() const
{
    return m_state && m_state->generation.load(std::memory_order_acquire) != m_nGeneration;
}

namespace {

// The threads left inside a job by workers that are gone. Never destroyed: such a thread may
// end while the process runs its static destructors.
struct CAbandoned
{
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
};

CAbandoned& Abandoned()
{
    static CAbandoned* const abandoned = new CAbandoned;
    return *abandoned;
}

}  // namespace

// The queue and the threads' bookkeeping; each thread holds a share of it.
struct CWorker::CCore
{
    struct CEntry
    {
        Job job;
        WhenStopped whenStopped = WhenStopped::Drop;
        // Empty for jobs from Post, so no PostLatest key, not even 0, replaces them.
        std::optional<std::uint64_t> latestKey;
        std::uint64_t generation = 0;
    };

    // Separate from the core, so a token kept by a result holds on to two atomics and not to the
    // queue.
    const std::shared_ptr<CStopToken::CState> state = std::make_shared<CStopToken::CState>();
    mutable std::mutex mutex;
    std::condition_variable wake;           // a job was queued, or stop
    mutable std::condition_variable changed; // a job or a thread ended
    std::deque<CEntry> queue;
    std::size_t running = 0;                // jobs being run
    std::vector<bool> ended;                // per thread, set as its last act on the core
    bool abandoned = false;                 // the worker is gone and left threads running

    // Takes the droppable jobs out of the queue (mutex held); the caller destroys them
    // unlocked, since their captures may do anything when they go.
    std::vector<Job> TakeDroppable()
    {
        std::vector<Job> dropped;
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->whenStopped == WhenStopped::Drop) {
                dropped.push_back(std::move(it->job));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
        return dropped;
    }

    void Run(std::size_t index)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // The test precedes the first sleep, so a job queued before the thread got here is not
            // missed. An empty queue afterwards means stop; kept jobs are run before that.
            wake.wait(lock, [this] { return state->stop.load() || !queue.empty(); });
            if (queue.empty())
                break;
            CEntry entry = std::move(queue.front());
            queue.pop_front();
            ++running;
            lock.unlock();
            entry.job(CStopToken(state, entry.generation));
            // Destroys the captures outside the mutex and before the job counts as ended, so a
            // true from WaitIdle means they are gone too.
            entry.job = nullptr;
            lock.lock();
            --running;
            changed.notify_all();
        }
        ended[index] = true;
        changed.notify_all();
        if (abandoned) {
            CAbandoned& registry = Abandoned();
            const std::lock_guard registryLock(registry.mutex);
            --registry.count;
            registry.ended.notify_all();
        }
    }
};

CWorker::CWorker(int threads, std::chrono::milliseconds joinWait)
    : m_core(std::make_shared<CCore>()), m_nThreads(std::max(threads, 1)), m_joinWait(joinWait)
{
}

CWorker::~CWorker()
{
    RequestStop();
    std::unique_lock lock(m_core->mutex);
    const auto allEnded = [this] {
        return std::all_of(m_core->ended.begin(), m_core->ended.end(), [](bool ended) { return ended; });
    };
    // The wait releases the mutex so that threads can report their end; with no thread started the
    // list is empty and it returns at once.
    m_core->changed.wait_for(lock, m_joinWait, allEnded);
    std::size_t left = 0;
    for (std::size_t i = 0; i < m_threads.size(); ++i) {
        if (m_core->ended[i])
            continue;
        // Decided under the core's mutex: the thread counts itself out when it ends.
        m_threads[i].detach();
        ++left;
    }
    if (left > 0) {
        m_core->abandoned = true;
        CAbandoned& registry = Abandoned();
        const std::lock_guard registryLock(registry.mutex);
        // Added while the core's mutex is held, so a detached thread cannot subtract itself before
        // it was counted, which would wrap the unsigned count below 0.
        registry.count += left;
    }
    lock.unlock();
    // Detached threads are no longer joinable: with three threads and one still in a job, two are
    // joined here without waiting for that job.
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

bool CWorker::StartThreads()
{
    if (!m_threads.empty())
        return true;
    {
        const std::lock_guard lock(m_core->mutex);
        // True means nothing to wait for, so a slot whose thread is never made does not hold up
        // the destructor.
        m_core->ended.assign(static_cast<std::size_t>(m_nThreads), true);
    }
    for (int i = 0; i < m_nThreads; ++i) {
        const auto index = static_cast<std::size_t>(i);
        {
            const std::lock_guard lock(m_core->mutex);
            // Cleared before the thread exists; done afterwards it could overwrite the true of a
            // thread that already ended.
            m_core->ended[index] = false;
        }
        try {
            m_threads.emplace_back([core = m_core, index] { core->Run(index); });
        } catch (const std::system_error&) {
            const std::lock_guard lock(m_core->mutex);
            m_core->ended[index] = true;
            break;
        }
    }
    return !m_threads.empty();
}

bool CWorker::Post(Job job, WhenStopped whenStopped)
{
    if (!job || StopRequested() || !StartThreads())
        return false;
    const std::lock_guard lock(m_core->mutex);
    m_core->queue.push_back({std::move(job), whenStopped, std::nullopt, m_core->state->generation.load()});
    m_core->wake.notify_one();
    return true;
}

bool CWorker::PostLatest(Job job, std::uint64_t key)
{
    if (!job || StopRequested() || !StartThreads())
        return false;
    Job replaced;
    {
        const std::lock_guard lock(m_core->mutex);
        std::deque<CCore::CEntry>& queue = m_core->queue;
        // At most one entry per key can be queued, since each post removes the one before it. From
        // key 1, a write, key 2, posting key 1 leaves the write, key 2, key 1.
        const auto earlier =
            std::find_if(queue.begin(), queue.end(), [key](const CCore::CEntry& entry) { return entry.latestKey == key; });
        if (earlier != queue.end()) {
            replaced = std::move(earlier->job);
            queue.erase(earlier);
        }
        queue.push_back({std::move(job), WhenStopped::Drop, key, m_core->state->generation.load()});
        m_core->wake.notify_one();
    }
    return true;
}

std::uint64_t CWorker::NewGeneration()
{
    std::vector<Job> dropped;
    std::uint64_t generation;
    {
        const std::lock_guard lock(m_core->mutex);
        generation = m_core->state->generation.load() + 1;
        // From 0 to 1, for example: tokens made with 0 turn stale at once, those of kept and
        // running jobs included.
        m_core->state->generation.store(generation, std::memory_order_release);
        dropped = m_core->TakeDroppable();
        m_core->changed.notify_all();
    }
    return generation;
}

std::uint64_t CWorker::Generation() const
{
    return m_core->state->generation.load(std::memory_order_acquire);
}

void CWorker::RequestStop()
{
    std::vector<Job> dropped;
    {
        const std::lock_guard lock(m_core->mutex);
        // Set under the mutex, so a thread that has just found nothing to do cannot fall asleep
        // between the store and the notification.
        m_core->state->stop.store(true, std::memory_order_release);
        dropped = m_core->TakeDroppable();
        m_core->wake.notify_all();
        m_core->changed.notify_all();
    }
}

bool CWorker::StopRequested() const
{
    return m_core->state->stop.load(std::memory_order_acquire);
}

bool CWorker::WaitIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_core->mutex);
    return m_core->changed.wait_for(lock, timeout,
                                    [this] { return m_core->queue.empty() && m_core->running == 0; });
}

std::size_t CWorker::PendingJobs() const
{
    const std::lock_guard lock(m_core->mutex);
    return m_core->queue.size() + m_core->running;
}

std::size_t CWorker::AbandonedThreads()
{
    CAbandoned& registry = Abandoned();
    const std::lock_guard lock(registry.mutex);
    return registry.count;
}

bool CWorker::WaitForAbandoned(std::chrono::milliseconds timeout)
{
    CAbandoned& registry = Abandoned();
    std::unique_lock lock(registry.mutex);
    return registry.ended.wait_for(lock, timeout, [&registry] { return registry.count == 0; });
}
