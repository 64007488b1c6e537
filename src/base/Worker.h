// CWorker: the one owner of a piece of background work (a device's reads and writes, a search,
// an examination). Standard C++ only; WorkerDelivery.h hands the results to a Qt object.
//
// Ownership. One owner makes the worker and destroys it, both on the owner's thread, and calls
// every member there (CStopToken and the static members excepted). A job runs on a worker
// thread and may outlive the owner (see Join): it captures only what it co-owns (values,
// shared_ptr to the device or state it uses), never the owner or its members; a pointer to the
// owner may only ride along with a result that CWorkerDelivery hands back on the owner's thread.
//
// Threads. Up to `threads` threads (a pool of a few, never one per job), started with the first
// job. Each takes the oldest queued job; with one thread the jobs run in the order posted.
//
// Posting. Post queues a job. PostLatest queues a job where only the last request matters: a
// queued job of the same key that has not started is dropped, and the new one goes to the end
// of the queue, behind every job posted before it (a write posted before a read still runs
// first). A job posted with WhenStopped::Run (a confirmed write) is never dropped: it runs even
// after stop, in its place in the queue.
//
// Generation. NewGeneration begins a new generation of requests: the queued jobs that may be
// dropped are, and the token of every job posted earlier turns Stale. A result carries the
// token of its job; the owner drops a stale one (WorkerDelivery does so on delivery).
//
// Stop. RequestStop (and the destructor) drops the queued jobs that may be dropped and turns
// every token's StopRequested true; a long job polls it between its steps and returns. The
// threads end once the queue holds nothing more. Nothing is ever killed.
//
// Join. The destructor requests stop and waits at most `joinWait` for the threads to end, and
// joins them. A thread still inside a job then (a read of a device that never answers) cannot
// be joined: it is left to finish its job and the kept jobs behind it on its own, holding only
// the shared state the jobs captured and the worker's queue (shared with it), and ends by
// itself; it is counted in AbandonedThreads until then. The owner's memory is never touched by
// it. A process that ends with such threads left does not wait for them (nor run the static
// destructors they might still use): it leaves with _exit once its own state is saved.
//
// Delivery. The core delivers nothing itself: a job hands its result on, through a
// CWorkerDelivery sender (queued to the owner's thread, dropped when the receiver is gone or
// the job's generation is stale) or through a shared state of its own.
//
// A job does not throw: an exception leaving a job ends the program (std::terminate).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CStopToken
{
public:
    // A token that never stops and never turns stale (a job run outside a worker).
    CStopToken() = default;

    // The worker is stopping: its owner goes, or asked for it.
    bool StopRequested() const;
    // A newer generation began after this job was posted: its result is no longer wanted.
    bool Stale() const;
    // Either: the job may give up.
    bool Cancelled() const { return StopRequested() || Stale(); }
    // The generation the job was posted in.
    std::uint64_t Generation() const { return m_nGeneration; }

private:
    friend class CWorker;
    struct CState;
    CStopToken(std::shared_ptr<const CState> state, std::uint64_t generation)
        : m_state(std::move(state)), m_nGeneration(generation)
    {
    }

    std::shared_ptr<const CState> m_state;
    std::uint64_t m_nGeneration = 0;
};

class CWorker
{
public:
    using Job = std::function<void(const CStopToken&)>;
    enum class WhenStopped { Drop, Run };

    static constexpr std::chrono::milliseconds kDefaultJoinWait{250};

    explicit CWorker(int threads = 1, std::chrono::milliseconds joinWait = kDefaultJoinWait);
    // Requests stop, then joins as told above (at most joinWait).
    ~CWorker();
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Queues `job`. False, with the job dropped, after stop or when no thread could be made.
    bool Post(Job job, WhenStopped whenStopped = WhenStopped::Drop);
    // Queues `job` in place of the queued, not yet started job of the same `key`.
    bool PostLatest(Job job, std::uint64_t key = 0);

    // Begins a new generation and returns its number (the first is 0).
    std::uint64_t NewGeneration();
    std::uint64_t Generation() const;

    // Drops the droppable queued jobs and tells the running ones to stop; kept jobs still run.
    void RequestStop();
    bool StopRequested() const;

    // Waits at most `timeout` until no job is queued or running; true when that is so.
    bool WaitIdle(std::chrono::milliseconds timeout) const;
    // The jobs queued or running.
    std::size_t PendingJobs() const;
    // The threads started (all of them with the first job; fewer only when the system could
    // not make one).
    std::size_t ThreadCount() const { return m_threads.size(); }

    // Threads of destroyed workers still inside a job, process-wide; and a wait for them to
    // end (true when none is left).
    static std::size_t AbandonedThreads();
    static bool WaitForAbandoned(std::chrono::milliseconds timeout);

private:
    struct CCore;
    bool StartThreads();

    std::shared_ptr<CCore> m_core;
    std::vector<std::thread> m_threads;
    const int m_nThreads;
    const std::chrono::milliseconds m_joinWait;
};
