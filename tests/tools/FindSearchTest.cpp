// The background search's two threads and their ring of 20 slots, driven as the sector view
// drives them: messages recorded in the order posted, Next and Stop from the test thread.
#include "support/MessageCapture.h"
#include "tools/find/FindSearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Image, Request and the expected sectors share this size: sector s starts at byte s * 512, so
// sector 3 starts at 1536.
constexpr std::uint32_t kSector = 512;

struct Message
{
    // The tests read a hit as its sector in lParam and its byte offset within that sector in
    // wParam, and progress as a percentage in lParam and a sector in wParam.
    unsigned message;
    WPARAM wParam;
    LPARAM lParam;
};

// The search posts from its own threads while the test reads, so the vector is touched only under
// m_lock.
class Recorder
{
public:
    CFindSearch::Post Sink()
    {
        // The sink keeps a bare pointer to the recorder, so the recorder must outlive the search.
        // The tests declare it before CFindSearch, which makes it the last of the two to be
        // destroyed.
        return [this](unsigned message, WPARAM wParam, LPARAM lParam) {
            std::lock_guard guard(m_lock);
            m_messages.push_back({message, wParam, lParam});
            m_changed.notify_all();
        };
    }

    // Waits until `count` messages of kind `message` arrived; false after two seconds... or ten.
    bool WaitFor(unsigned message, std::size_t count)
    {
        std::unique_lock guard(m_lock);
        // The predicate runs with m_lock held, so it must call CountLocked; Count would lock the
        // same non-recursive mutex again.
        return m_changed.wait_for(guard, 10s, [&] { return CountLocked(message) >= count; });
    }

    std::size_t Count(unsigned message)
    {
        std::lock_guard guard(m_lock);
        return CountLocked(message);
    }

    // Returns a copy, so a test can loop over it while the search is still posting.
    std::vector<Message> Messages()
    {
        std::lock_guard guard(m_lock);
        return m_messages;
    }

private:
    // The caller must hold m_lock.
    std::size_t CountLocked(unsigned message) const
    {
        std::size_t n = 0;
        for (const Message& m : m_messages)
            n += m.message == message;
        return n;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
};

// `sectors` sectors; sector s holds the word "hit" at offset s % 100 when s is in `hitSectors`.
std::shared_ptr<std::vector<std::uint8_t>> Image(std::uint64_t sectors, const std::vector<std::uint64_t>& hitSectors)
{
    // The dots can't match the pattern, and s % 100 + 3 is at most 102, so a hit never crosses a
    // sector boundary. Each entry of `hitSectors` must be below `sectors`, as the memcpy is not
    // range-checked.
    auto image = std::make_shared<std::vector<std::uint8_t>>(sectors * kSector, '.');
    for (std::uint64_t s : hitSectors)
        std::memcpy(image->data() + s * kSector + s % 100, "hit", 3);
    return image;
}

CFindSearch::OpenReader MemoryOpen(std::shared_ptr<std::vector<std::uint8_t>> image)
{
    // The outer function stands for opening the drive, the inner one for reading it. Both hold the
    // shared_ptr, so the image lives as long as any copy of either.
    return [image]() -> SectorReader {
        return [image](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            IoResult result{offset, buffer.size(), 0, 0};
            if (offset >= image->size())
                return result;
            // A read across the end comes back short: with 40 sectors (20480 bytes), 4096 bytes
            // asked at 18432 give 2048. A read from the end onwards gives 0 bytes and no error.
            result.bytes = std::min<std::size_t>(buffer.size(), image->size() - offset);
            std::memcpy(buffer.data(), image->data() + offset, result.bytes);
            return result;
        };
    };
}

CFindSearch::Request Request(CFindSearch::OpenReader open, std::uint64_t sectors)
{
    CFindSearch::Request request;
    request.open = std::move(open);
    request.bytesPerSector = kSector;
    // The range includes its last sector, so 40 sectors become {0, 39}. `sectors` must be at least
    // 1, or the subtraction wraps round.
    request.range = {0, sectors - 1};
    request.pattern.textMode = kTextAscii;
    request.pattern.ascii = {'h', 'i', 't'};
    request.pattern.unicode = {u'h', u'i', u't'};
    request.shape.blockBytes = 8 * kSector;
    return request;
}

TEST(FindSearch, HitsComeOneByOneOnNextThenTheEnd)
{
    Recorder recorder;
    CFindSearch search;
    // The hits lie in three different blocks of 8 sectors (0, 2 and 4), the last one in the final
    // sector of the range.
    ASSERT_TRUE(search.Start(Request(MemoryOpen(Image(40, {3, 17, 39})), 40), recorder.Sink()));
    for (std::size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(recorder.WaitFor(WM_FIND_HIT, n));
        // Gives an unasked-for hit time to arrive; without the pause the exact count below could
        // pass too early.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(recorder.Count(WM_FIND_HIT), n) << "a hit came before Next";
        // The call after the third hit is needed too: it lets the search go on to its end message.
        search.Next();
    }
    ASSERT_TRUE(recorder.WaitFor(WM_FIND_ENDED, 1));

    std::vector<Message> hits;
    unsigned lastPercent = 0;
    bool ended = false;
    // Replays the messages in the order posted: percentages may repeat but not fall, and nothing
    // may follow the end.
    for (const Message& m : recorder.Messages()) {
        EXPECT_FALSE(ended) << "message " << m.message << " after the end";
        if (m.message == WM_FIND_HIT)
            hits.push_back(m);
        if (m.message == WM_FIND_PROGRESS) {
            EXPECT_GE(static_cast<unsigned>(m.lParam), lastPercent);
            lastPercent = static_cast<unsigned>(m.lParam);
        }
        ended = ended || m.message == WM_FIND_ENDED;
    }
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].lParam, 3);
    // The offset is s % 100, so sector 3 has its hit at byte 3.
    EXPECT_EQ(hits[0].wParam, 3u);
    EXPECT_EQ(hits[1].lParam, 17);
    EXPECT_EQ(hits[2].lParam, 39);
    EXPECT_EQ(lastPercent, 100u);
    const CFindSearch::Outcome outcome = search.GetOutcome();
    EXPECT_TRUE(outcome.opened);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.scan.lastSector, 39u);
}

TEST(FindSearch, TheWorkerWaitsAtThe21stHitUntilNextAndStopEndsItWhileWaiting)
{
    std::vector<std::uint64_t> hitSectors;
    // Hits in sectors 0, 2, ... 58. The first 20 fill the ring up to sector 38, and the 21st is in
    // sector 2 * 20 = 40.
    for (std::uint64_t s = 0; s < 30; ++s)
        hitSectors.push_back(2 * s);
    Recorder recorder;
    CFindSearch search;
    ASSERT_TRUE(search.Start(Request(MemoryOpen(Image(200, hitSectors)), 200), recorder.Sink()));
    ASSERT_TRUE(recorder.WaitFor(WM_FIND_HIT, 1));
    auto ringFull = [&] {
        for (int i = 0; i < CFindSearch::kSlots; ++i) {
            if (search.SlotStateOf(i) != CFindSearch::kHit)
                return false;
        }
        return true;
    };
    // Polls the slot states for about 5 seconds at most, then the assertion decides.
    for (int i = 0; i < 1000 && !ringFull(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(ringFull());
    // A worker that failed to wait would use this time to run on past sector 40.
    std::this_thread::sleep_for(50ms);
    // The 21st hit is in sector 40: the worker got no further.
    std::uint64_t furthest = 0;
    for (const Message& m : recorder.Messages()) {
        if (m.message == WM_FIND_PROGRESS)
            furthest = std::max<std::uint64_t>(furthest, m.wParam);
    }
    EXPECT_LE(furthest, 40u);
    // Twenty hits are stored but only the first was posted; the others are held back until Next.
    EXPECT_EQ(recorder.Count(WM_FIND_HIT), 1u);

    // Next frees slot 0; the worker fills it with the 21st hit and waits again at the 22nd.
    search.Next();
    ASSERT_TRUE(recorder.WaitFor(WM_FIND_HIT, 2));
    for (int i = 0; i < 1000 && !ringFull(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ringFull());

    // The ring is full again here, so Stop has to wake a worker that is waiting for a free slot.
    search.Stop();
    EXPECT_FALSE(search.Started());
    // Counted after Stop returns, since messages posted before that are allowed.
    const std::size_t posted = recorder.Messages().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.Messages().size(), posted) << "a message after Stop";
}

TEST(FindSearch, ADriveThatCannotBeOpenedEndsAtOnceAndSaysSo)
{
    Recorder recorder;
    CFindSearch search;
    ASSERT_TRUE(search.Start(Request([] { return SectorReader(); }, 10), recorder.Sink()));
    ASSERT_TRUE(recorder.WaitFor(WM_FIND_ENDED, 1));
    const std::vector<Message> messages = recorder.Messages();
    // The end is the only message: no progress and no hit come before it.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, WM_FIND_ENDED);
    EXPECT_FALSE(search.GetOutcome().opened);
    EXPECT_TRUE(search.GetOutcome().finished);

    // The window's reader of a drive that does not open is that empty reader, and the
    // failure is logged once with the path, where the drive begins and the errno.
    const CMessageCapture log;
    const std::string missing = "/nonexistent/sectorix-missing.img";
    // DeviceReader returns an opener; the last pair of brackets runs it, and the empty reader it
    // gives tests as false.
    EXPECT_FALSE(CFindSearch::DeviceReader(CDriveSource{missing, 1048576, 0})());
    EXPECT_EQ(log.Texts("sectorix.tools"),
              QStringList{QStringLiteral("cannot open /nonexistent/sectorix-missing.img (drive from byte 1048576): No "
                                         "such file or directory (errno 2)")});
}

TEST(FindSearch, StopDoesNotWaitForAReadThatHangs)
{
    struct Gate
    {
        std::mutex lock;
        std::condition_variable opened;
        bool entered = false;
        bool released = false;
    };
    // Shared with the reader because the blocked read may outlast both Stop and the search itself.
    auto gate = std::make_shared<Gate>();
    auto open = [gate]() -> SectorReader {
        return [gate](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            std::unique_lock guard(gate->lock);
            gate->entered = true;
            // One condition variable serves both directions, so each side waits with a predicate
            // on its own flag.
            gate->opened.notify_all();
            // Waiting lets go of the lock, so the test can take it to see `entered` and later to
            // set `released`.
            gate->opened.wait(guard, [&] { return gate->released; });
            std::memset(buffer.data(), 0, buffer.size());
            return IoResult{offset, buffer.size(), buffer.size(), 0};
        };
    };
    Recorder recorder;
    {
        // This scope destroys the search while the read is still blocked, so the destructor must
        // not wait for it either.
        CFindSearch search;
        ASSERT_TRUE(search.Start(Request(open, 1000), recorder.Sink()));
        {
            std::unique_lock guard(gate->lock);
            ASSERT_TRUE(gate->opened.wait_for(guard, 10s, [&] { return gate->entered; }));
        }
        // `released` is set only further down, so a Stop that waited for the read to finish would
        // hang here.
        search.Stop(50);
        EXPECT_FALSE(search.Started());
    }
    {
        std::lock_guard guard(gate->lock);
        // Lets the blocked thread leave the read; the recorder is still alive should it post.
        gate->released = true;
        gate->opened.notify_all();
    }
    std::this_thread::sleep_for(50ms);
    for (const Message& m : recorder.Messages())
        EXPECT_NE(m.message, WM_FIND_HIT);
}

}  // namespace
