// The sector session without a window: its three ways of opening, what a read and a write
// give back, the rule that only the sector shown is ever written and only when confirmed,
// and the coalescing of reads asked for while one is running. Image files made by the test,
// read and written through the real device layer; the counting source only passes them on.
#include "AuthorisingOpener.h"
#include "CountingSource.h"

#include "support/MessageCapture.h"
#include "view/SectorSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace {

// Drives a CSectorSession on a small image file and checks what it reports through its signals,
// its buffer, its log warnings and the file itself. The fixture writes an image whose sectors can
// be told apart; a test then opens a session, asks for reads or writes, and runs the event loop
// until the answer arrives. Where timing matters, an opener created before the session gives
// access to a ledger that can hold the device's reads and lists the offsets used. The last tests
// replace the device's refusal with a question to the user that the test answers when it chooses.
constexpr std::uint32_t kSectorBytes = 512;
constexpr std::uint64_t kSectors = 64;

// Byte i of a sector is (sector x 7 + i) modulo 256: sector 9 starts 63, 64, 65, and sector 40
// starts at 280 - 256 = 24. As 7 is odd, the 64 sectors all start with different bytes, so a read
// from the wrong sector shows up.
std::vector<std::uint8_t> SectorBytes(std::uint64_t sector)
{
    std::vector<std::uint8_t> bytes(kSectorBytes);
    for (std::uint32_t i = 0; i < kSectorBytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(sector * 7 + i);
    return bytes;
}

class SectorSessionTest : public testing::Test
{
protected:
    // Writes 64 x 512 = 32 768 bytes. The file object closes at the end of this method, which
    // flushes the image before a session opens it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_image = m_dir.filePath(QStringLiteral("disk.img"));
        QFile file(m_image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (std::uint64_t sector = 0; sector < kSectors; ++sector) {
            const std::vector<std::uint8_t> bytes = SectorBytes(sector);
            file.write(reinterpret_cast<const char*>(bytes.data()), kSectorBytes);
        }
    }

    // The second field is the byte where the drive starts; with 0, a sector's offset in the drive
    // is also its offset in the image.
    CDriveSource Source() const { return CDriveSource{m_image.toStdString(), 0, 0}; }

    // Reads through its own file handle, not through the session, so it tells what reached the
    // image whatever the session's buffer holds.
    std::vector<std::uint8_t> OnDisk(std::uint64_t sector) const
    {
        QFile file(m_image);
        file.open(QIODevice::ReadOnly);
        file.seek(static_cast<qint64>(sector * kSectorBytes));
        const QByteArray bytes = file.read(kSectorBytes);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    // Opens a session and shows `sector` in it.
    std::unique_ptr<CSectorSession> OpenOn(std::uint64_t sector)
    {
        auto session = std::make_unique<CSectorSession>(kSectorBytes);
        EXPECT_EQ(session->Open(Source()).access, SessionAccess::ReadWrite);
        ReadAndWait(*session, sector);
        return session;
    }

    // The signal is connected before the request, so an answer cannot be missed, and disconnected
    // before returning, because the lambda refers to a local variable. The wait runs the event
    // loop; after 10 seconds it records a failure and the result is empty.
    std::optional<CSectorOutcome> ReadAndWait(CSectorSession& session, std::uint64_t sector)
    {
        std::optional<CSectorOutcome> seen;
        const auto connection =
            QObject::connect(&session, &CSectorSession::readDone, [&seen](const CSectorOutcome& o) { seen = o; });
        session.RequestRead(sector);
        EXPECT_TRUE(QTest::qWaitFor([&seen] { return seen.has_value(); }, 10000));
        QObject::disconnect(connection);
        return seen;
    }

    // Returns true at once when no write is pending, so it also serves the cases that write
    // nothing.
    static bool WaitWrites(CSectorSession& session)
    {
        return QTest::qWaitFor([&session] { return !session.IsWritePending(); }, 10000);
    }

    // Copies the bytes, since the session's buffer changes with the next read.
    std::vector<std::uint8_t> Shown(const CSectorSession& session) const
    {
        return std::vector<std::uint8_t>(session.Buffer(), session.Buffer() + kSectorBytes);
    }

    QTemporaryDir m_dir;
    QString m_image;
};

TEST_F(SectorSessionTest, OpensReadWriteElseReadOnlyElseFails)
{
    {
        CSectorSession session(kSectorBytes);
        EXPECT_EQ(session.Open(Source()).access, SessionAccess::ReadWrite);
        EXPECT_FALSE(session.IsReadOnly());
    }
    {
        // A device that refuses to be written opens for reading, and says why.
        CCountingOpener readOnlyDevice(true);
        CSectorSession session(kSectorBytes);
        const CSessionOpen opened = session.Open(Source());
        EXPECT_EQ(opened.access, SessionAccess::ReadOnly);
        // The open succeeded, yet the error is filled in: it keeps the reason why writing was
        // refused, next to the access that was obtained.
        EXPECT_EQ(opened.error, EROFS);
        EXPECT_TRUE(session.IsReadOnly());
        EXPECT_EQ(ReadAndWait(session, 3)->ok, true);
    }
    {
        // Starts capturing before the open, which is where the warning is logged.
        const CMessageCapture log;
        CSectorSession session(kSectorBytes);
        const QString missing = m_dir.filePath("missing.img");
        // The start byte 4096 plays no part in the failure, but the warning has to name it, as it
        // tells apart drives that lie in the same file.
        const CSessionOpen opened = session.Open(CDriveSource{missing.toStdString(), 4096, 0});
        EXPECT_EQ(opened.access, SessionAccess::Failed);
        EXPECT_EQ(opened.error, ENOENT);
        EXPECT_FALSE(session.IsOpen());
        EXPECT_EQ(log.Texts("sectorix.view"),
                  QStringList{QStringLiteral("cannot open %1 (drive from byte 4096): No such file or directory (errno 2)")
                                  .arg(missing)});
    }
}

TEST_F(SectorSessionTest, ReadsGiveTheSectorOrQuestionMarksWithTheirCause)
{
    const struct
    {
        const char* name;
        std::uint64_t sector;
        bool ok;
        int error;
        // Sector 64 starts at 64 x 512 = 32 768, exactly the size of the image, so it is the first
        // one past the end. The last row asks for sector 2^56 - 1, whose offset would be close to
        // 2^65; no 64-bit offset exists for it, so the outcome carries 0 for both offset and
        // error.
        std::uint64_t offset;
        const char* logged;  // the warning of sectorix.view, %1 the image's path
    } cases[] = {
        {"first", 0, true, 0, 0, nullptr},
        {"inside", 17, true, 0, 17 * kSectorBytes, nullptr},
        {"last", kSectors - 1, true, 0, (kSectors - 1) * kSectorBytes, nullptr},
        {"past the end", kSectors, false, ENXIO, kSectors * kSectorBytes,
         "cannot read %1 at byte 32768, 512 bytes: No such device or address (errno 6) (sector 64)"},
        {"beyond 64-bit offsets", ~std::uint64_t{0} / 256, false, 0, 0,
         "cannot read %1: sector 72057594037927935 lies beyond the 64-bit byte offsets"},
    };
    // One session serves all the rows, so each result has to replace what the row before left in
    // the buffer; the question marks, for instance, replace the bytes of sector 63.
    CSectorSession session(kSectorBytes);
    ASSERT_EQ(session.Open(Source()).access, SessionAccess::ReadWrite);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row keeps the warnings of earlier rows out of the comparison.
        const CMessageCapture log;
        const std::optional<CSectorOutcome> outcome = ReadAndWait(session, c.sector);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->ok, c.ok);
        EXPECT_EQ(outcome->error, c.error);
        EXPECT_EQ(outcome->offset, c.offset);
        // The session moves to the sector asked for even when it could not be read.
        EXPECT_EQ(session.Sector(), c.sector);
        EXPECT_EQ(Shown(session), c.ok ? SectorBytes(c.sector) : std::vector<std::uint8_t>(kSectorBytes, '?'));
        EXPECT_EQ(log.Texts("sectorix.view"),
                  c.logged ? QStringList{QString::fromLatin1(c.logged).arg(m_image)} : QStringList{});
    }
}

TEST_F(SectorSessionTest, OnlyAConfirmedChangeIsWrittenAndOnlyToTheSectorShown)
{
    const struct
    {
        const char* name;
        bool modified;
        std::optional<bool> answer;  // nothing: the question must not be asked
        CSectorSession::SaveDecision decision;
    } cases[] = {
        {"unchanged", false, std::nullopt, CSectorSession::SaveDecision::NotModified},
        {"declined", true, false, CSectorSession::SaveDecision::Declined},
        {"confirmed", true, true, CSectorSession::SaveDecision::Writing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCountingOpener counting;
        const auto session = OpenOn(9);
        // The buffer is changed in every row, the unchanged one included: what decides is the flag
        // passed to SaveIfModified, not a comparison of bytes. The first byte of sector 9 goes
        // from 0x3F to 0xC0.
        session->Buffer()[0] ^= 0xFF;
        const std::vector<std::uint8_t> changed = Shown(*session);
        // The fields have moved on: a read of another sector is asked for, not yet shown.
        counting.ledger->Hold(true);
        // With this read held, the buffer still shows sector 9 although 20 was the last sector
        // asked for. The write has to follow the buffer, not the request.
        session->RequestRead(20);
        bool asked = false;
        std::vector<std::uint8_t> before;
        std::vector<std::uint8_t> after;
        std::optional<CSectorOutcome> recorded;
        // The question is asked before this call returns, as the check of its flag right below
        // needs. The write itself may still be pending, and the locals captured by the last
        // callback have to live until it is done.
        const auto decision = session->SaveIfModified(
            c.modified,
            [&] {
                asked = true;
                // If the question came up in the row where it must not, it would be answered No
                // and the check below would fail.
                return c.answer.value_or(false);
            },
            [&](const CSectorOutcome& written, std::span<const std::uint8_t> was, std::span<const std::uint8_t> is) {
                recorded = written;
                // The spans only refer to memory owned elsewhere, so the bytes are copied here to
                // be compared after the callback has ended.
                before.assign(was.begin(), was.end());
                after.assign(is.begin(), is.end());
            });
        EXPECT_EQ(decision, c.decision);
        EXPECT_EQ(asked, c.answer.has_value());
        // Lets the held read go, so that the session can finish its work before the ledger and the
        // image are compared.
        counting.ledger->Hold(false);
        ASSERT_TRUE(WaitWrites(*session));
        const bool written = c.decision == CSectorSession::SaveDecision::Writing;
        // A confirmed change gives a single write at 9 x 512 = 4 608; the other rows leave the
        // list empty.
        EXPECT_EQ(counting.ledger->writes, written ? std::vector<std::uint64_t>{9 * kSectorBytes}
                                                   : std::vector<std::uint64_t>{});
        EXPECT_EQ(OnDisk(9), written ? changed : SectorBytes(9));
        EXPECT_EQ(OnDisk(20), SectorBytes(20));
        EXPECT_EQ(recorded.has_value(), written);
        if (written) {
            EXPECT_EQ(recorded->sector, 9u);
            // The callback receives what the sector held before the write as well as the new
            // bytes; the old ones equal the pattern, not the edited buffer.
            EXPECT_EQ(before, SectorBytes(9));
            EXPECT_EQ(after, changed);
        }
    }
}

TEST_F(SectorSessionTest, FailedWriteIsToldWithItsErrorAndNotRecorded)
{
    const auto session = OpenOn(kSectors - 1);
    // Cuts the image to 60 sectors, 30 720 bytes, after sector 63 was read. The session still
    // shows that sector, but its offset 32 256 now lies past the end.
    QFile::resize(m_image, static_cast<qint64>((kSectors - 4) * kSectorBytes));
    const CMessageCapture log;
    std::optional<CSectorOutcome> done;
    QObject::connect(session.get(), &CSectorSession::writeDone, [&done](const CSectorOutcome& o) { done = o; });
    bool recorded = false;
    session->SaveIfModified(true, [] { return true; },
                            [&recorded](const CSectorOutcome&, auto, auto) { recorded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&done] { return done.has_value(); }, 10000));
    EXPECT_FALSE(done->ok);
    EXPECT_EQ(done->error, ENOSPC);
    EXPECT_EQ(done->offset, (kSectors - 1) * kSectorBytes);
    EXPECT_EQ(log.Texts("sectorix.view"),
              QStringList{QStringLiteral("cannot write %1 at byte 32256, 512 bytes: No space left on device (errno 28) "
                                         "(sector 63)")
                              .arg(m_image)});
    // Looked at only after writeDone has arrived, when the outcome of the write is known.
    EXPECT_FALSE(recorded);
    // The size is still 60 sectors: the refused write must not make the image grow.
    EXPECT_EQ(QFile(m_image).size(), static_cast<qint64>((kSectors - 4) * kSectorBytes));
}

// Steps typed while a read runs: the one running is not shown, those between are never
// read, and only the last position asked for is read and shown.
TEST_F(SectorSessionTest, ReadsAskedForWhileOneRunsCoalesceToTheLast)
{
    CCountingOpener counting;
    const auto session = OpenOn(0);
    // Forgets the read of sector 0 made by OpenOn, so that the ledger lists only the reads under
    // test.
    counting.ledger->Clear();
    int shown = 0;
    QObject::connect(session.get(), &CSectorSession::readDone, [&shown](const CSectorOutcome&) { ++shown; });
    counting.ledger->Hold(true);
    session->RequestRead(1);
    // Waits until the read of sector 1 has reached the device and is held there. Without this, the
    // later requests could replace it before it started, and the ledger would show one read
    // instead of two.
    counting.ledger->AwaitWaiting(1);
    for (std::uint64_t sector = 2; sector <= 6; ++sector)
        session->RequestRead(sector);
    counting.ledger->Hold(false);
    ASSERT_TRUE(QTest::qWaitFor([&session] { return !session->IsReadPending(); }, 10000));
    // Runs the event loop a little longer, so that a surplus readDone still on its way would be
    // counted.
    QTest::qWait(50);
    // Two reads reach the device, at bytes 512 and 3 072; sectors 2 to 5 never do.
    EXPECT_EQ(counting.ledger->reads, (std::vector<std::uint64_t>{1 * kSectorBytes, 6 * kSectorBytes}));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(session->Sector(), 6u);
    EXPECT_EQ(Shown(*session), SectorBytes(6));
}

// Closing while a read hangs on the disk: the session goes at once, and its worker finishes
// on its own once the disk answers.
TEST_F(SectorSessionTest, GoingWhileAReadHangsDoesNotWaitForIt)
{
    CCountingOpener counting;
    auto session = OpenOn(0);
    counting.ledger->Hold(true);
    session->RequestRead(5);
    counting.ledger->AwaitWaiting(1);
    // The read is still held here and is released only on the next line, so a destructor that
    // waited for it would never return.
    session.reset();
    counting.ledger->Hold(false);
    // The ledger is shared, so its use count shows when the worker's source has gone and given up
    // its share.
    EXPECT_TRUE(QTest::qWaitFor([&counting] { return counting.ledger.use_count() == 2; }, 10000))
        << "the worker ends by itself and lets its source go";
}

}  // namespace

namespace {

// A device refused for lack of rights opens through udisks2 on the worker: the event loop runs
// while polkit asks, and `opened` tells what the user answered.
TEST_F(SectorSessionTest, DeviceRefusedForLackOfRightsOpensOnTheWorkerOnceAuthorised)
{
    const struct
    {
        const char* name;
        // Zero grants the access; another value is the error with which the request is turned
        // down, and the session has to pass it on unchanged.
        int refusal;
        SessionAccess access;
        int error;
    } cases[] = {
        {"granted", 0, SessionAccess::ReadWrite, 0},
        {"dismissed", ECANCELED, SessionAccess::Failed, ECANCELED},
        {"refused", EACCES, SessionAccess::Failed, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAuthorisingOpener udisks;
        CSectorSession session(kSectorBytes);
        // The plain open fails first; its result is what NeedsAuthorisation examines to tell
        // whether asking the user is worthwhile.
        const CSessionOpen refused = session.Open(Source());
        EXPECT_EQ(refused.access, SessionAccess::Failed);
        ASSERT_TRUE(CSectorSession::NeedsAuthorisation(refused));
        std::optional<CSessionOpen> opened;
        // Connected before the request is made, so that the answer cannot arrive unseen.
        QObject::connect(&session, &CSectorSession::opened, [&opened](const CSessionOpen& o) { opened = o; });
        session.OpenAuthorised(Source());
        ASSERT_TRUE(udisks.authorisation->AwaitAsked());
        EXPECT_TRUE(session.IsOpening());
        // Gives a premature signal 50 ms to show itself; the question is still unanswered.
        QTest::qWait(50);
        EXPECT_FALSE(opened) << "nothing arrives while polkit asks";
        udisks.authorisation->Answer(c.refusal);
        ASSERT_TRUE(QTest::qWaitFor([&opened] { return opened.has_value(); }, 10000));
        EXPECT_EQ(opened->access, c.access);
        EXPECT_EQ(opened->error, c.error);
        EXPECT_FALSE(session.IsOpening());
        EXPECT_EQ(session.IsOpen(), c.access != SessionAccess::Failed);
        if (session.IsOpen()) {
            // Reads through the handle obtained by authorisation, to show that it works and not
            // merely that the open was reported as successful.
            EXPECT_TRUE(ReadAndWait(session, 4)->ok);
            EXPECT_EQ(Shown(session), SectorBytes(4));
        }
    }
}

// The window closes while polkit asks: the session goes at once, and the handle that udisks2
// passes afterwards is closed, never delivered.
TEST_F(SectorSessionTest, HandleThatArrivesAfterTheSessionWentIsClosed)
{
    CAuthorisingOpener udisks;
    {
        auto session = std::make_unique<CSectorSession>(kSectorBytes);
        ASSERT_TRUE(CSectorSession::NeedsAuthorisation(session->Open(Source())));
        session->OpenAuthorised(Source());
        ASSERT_TRUE(udisks.authorisation->AwaitAsked());
        QElapsedTimer going;
        going.start();
        session.reset();
        // The question is still unanswered at this point, so a destructor that waited for the
        // answer would go past the limit.
        EXPECT_LT(going.elapsed(), 3000) << "the session does not wait for polkit";
    }
    // Answered only now, when no session is left to receive the result.
    udisks.authorisation->Answer();
    // The worker outlives its session, so the test waits for it to end before counting the
    // handles.
    ASSERT_TRUE(CWorker::WaitForAbandoned(std::chrono::seconds(10)));
    EXPECT_EQ(udisks.authorisation->OpenHandles(), 0);
    QCoreApplication::sendPostedEvents();
    // Counted again after the queued events have been delivered, since a result posted to the
    // vanished session could otherwise still be holding a handle.
    EXPECT_EQ(udisks.authorisation->OpenHandles(), 0);
}

}  // namespace
