// The worker's core, standard C++ only: order, latest-wins, generations, stop, and the bounded
// join that leaves a thread stuck in a job to end on its own. Built as well under
// ThreadSanitizer (see tests/base/CMakeLists.txt).
#include "base/Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A gate a job waits at until the test opens it; shared, so that a job left running after its
// worker is gone still owns it.
class CGate
{
public:
    void Open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until open, or until `token` asks to stop when `heedStop`.
    void Wait(const CStopToken& token = {}, bool heedStop = false)
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        while (!m_open && !(heedStop && token.StopRequested()))
            m_changed.wait_for(lock, 1ms);
    }
    bool WaitForWaiters(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_waiting >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// What the jobs did, in order.
struct CJournal
{
    std::mutex mutex;
    std::vector<std::string> entries;

    void Add(std::string entry)
    {
        const std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> Entries()
    {
        const std::lock_guard lock(mutex);
        return entries;
    }
};

CWorker::Job Note(const std::shared_ptr<CJournal>& journal, std::string entry)
{
    return [journal, entry](const CStopToken&) { journal->Add(entry); };
}

CWorker::Job WaitAt(const std::shared_ptr<CGate>& gate)
{
    return [gate](const CStopToken&) { gate->Wait(); };
}

}  // namespace

TEST(WorkerTest, RunsJobsInPostingOrderAndLatestOnlyOncePerKey)
{
    auto journal = std::make_shared<CJournal>();
    auto gate = std::make_shared<CGate>();
    CWorker worker;
    ASSERT_TRUE(worker.Post(WaitAt(gate)));
    ASSERT_TRUE(gate->WaitForWaiters(1));
    // While the thread is held: steps through sectors, interleaved with two writes.
    worker.Post(Note(journal, "write 1"), CWorker::WhenStopped::Run);
    for (int sector = 0; sector < 50; ++sector)
        worker.PostLatest(Note(journal, "read " + std::to_string(sector)));
    worker.Post(Note(journal, "write 2"), CWorker::WhenStopped::Run);
    worker.PostLatest(Note(journal, "read 50"));
    worker.PostLatest(Note(journal, "record 7"), 1);
    worker.PostLatest(Note(journal, "read 51"));
    gate->Open();
    ASSERT_TRUE(worker.WaitIdle(5s));
    EXPECT_EQ(journal->Entries(), (std::vector<std::string>{"write 1", "write 2", "record 7", "read 51"}));
    EXPECT_EQ(worker.PendingJobs(), 0u);
}

TEST(WorkerTest, NewGenerationDropsQueuedWorkAndMarksRunningJobsStale)
{
    auto journal = std::make_shared<CJournal>();
    auto gate = std::make_shared<CGate>();
    std::atomic<bool> staleSeen{false};
    std::atomic<std::uint64_t> generationOfNew{99};
    CWorker worker;
    EXPECT_EQ(worker.Generation(), 0u);
    worker.Post([gate, &staleSeen](const CStopToken& token) {
        EXPECT_FALSE(token.Stale());
        gate->Wait();
        staleSeen = token.Stale() && token.Cancelled() && !token.StopRequested();
    });
    ASSERT_TRUE(gate->WaitForWaiters(1));
    worker.Post(Note(journal, "old position"));
    worker.PostLatest(Note(journal, "old read"));
    worker.Post(Note(journal, "write"), CWorker::WhenStopped::Run);
    EXPECT_EQ(worker.NewGeneration(), 1u);
    worker.Post([&generationOfNew](const CStopToken& token) {
        if (!token.Stale())
            generationOfNew = token.Generation();
    });
    gate->Open();
    ASSERT_TRUE(worker.WaitIdle(5s));
    EXPECT_TRUE(staleSeen);
    EXPECT_EQ(generationOfNew, 1u);
    EXPECT_EQ(journal->Entries(), std::vector<std::string>{"write"});
}

TEST(WorkerTest, DestructorStopsRunningJobsDropsQueuedOnesAndRunsKeptOnes)
{
    auto journal = std::make_shared<CJournal>();
    auto gate = std::make_shared<CGate>();
    const std::size_t abandonedBefore = CWorker::AbandonedThreads();
    {
        CWorker worker(1, 5s);
        worker.Post([gate, journal](const CStopToken& token) {
            gate->Wait(token, true);
            journal->Add(token.StopRequested() ? "scan stopped" : "scan ran out");
        });
        ASSERT_TRUE(gate->WaitForWaiters(1));
        worker.Post(Note(journal, "dropped"));
        worker.PostLatest(Note(journal, "dropped too"));
        worker.Post(Note(journal, "write"), CWorker::WhenStopped::Run);
    }
    // Joined: everything is over when the destructor returns.
    EXPECT_EQ(journal->Entries(), (std::vector<std::string>{"scan stopped", "write"}));
    EXPECT_EQ(CWorker::AbandonedThreads(), abandonedBefore);
}

TEST(WorkerTest, RefusesJobsOnceStopped)
{
    CWorker worker;
    worker.RequestStop();
    EXPECT_TRUE(worker.StopRequested());
    EXPECT_FALSE(worker.Post([](const CStopToken&) {}, CWorker::WhenStopped::Run));
    EXPECT_FALSE(worker.PostLatest([](const CStopToken&) {}));
}

TEST(WorkerTest, ThreadStuckInAJobOutlivesItsWorkerOnItsShareOnly)
{
    ASSERT_TRUE(CWorker::WaitForAbandoned(5s));
    auto journal = std::make_shared<CJournal>();
    auto gate = std::make_shared<CGate>();  // the device that does not answer
    const auto start = std::chrono::steady_clock::now();
    {
        auto worker = std::make_unique<CWorker>(1, 50ms);
        // Ignores stop, as a read that never returns would.
        worker->Post([gate, journal](const CStopToken&) {
            gate->Wait();
            journal->Add("read returned");
        });
        ASSERT_TRUE(gate->WaitForWaiters(1));
        worker->Post(Note(journal, "confirmed write"), CWorker::WhenStopped::Run);
        worker->Post(Note(journal, "dropped read"));
        worker.reset();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(CWorker::AbandonedThreads(), 1u);
    EXPECT_FALSE(CWorker::WaitForAbandoned(20ms));
    EXPECT_TRUE(journal->Entries().empty());
    // The device answers at last: the thread finishes its job and the kept one, then ends.
    gate->Open();
    EXPECT_TRUE(CWorker::WaitForAbandoned(5s));
    EXPECT_EQ(CWorker::AbandonedThreads(), 0u);
    EXPECT_EQ(journal->Entries(), (std::vector<std::string>{"read returned", "confirmed write"}));
}

TEST(WorkerTest, PoolRunsAsManyJobsAtOnceAsItHasThreads)
{
    auto gate = std::make_shared<CGate>();
    std::atomic<int> done{0};
    CWorker pool(4);
    for (int i = 0; i < 36; ++i)
        pool.Post([gate, &done](const CStopToken&) {
            gate->Wait();
            ++done;
        });
    // Four positions are read at once; the others wait for a thread.
    ASSERT_TRUE(gate->WaitForWaiters(4));
    EXPECT_EQ(pool.PendingJobs(), 36u);
    gate->Open();
    ASSERT_TRUE(pool.WaitIdle(5s));
    EXPECT_EQ(done, 36);
}

TEST(WorkerTest, TokenOutsideAWorkerNeverStops)
{
    const CStopToken token;
    EXPECT_FALSE(token.StopRequested());
    EXPECT_FALSE(token.Stale());
    EXPECT_FALSE(token.Cancelled());
}
