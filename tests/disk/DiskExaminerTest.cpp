// The background examination: answers as the drives give them, a time-out for a drive that
// does not answer, and a new start that drops the answers of the earlier one. A reader double
// holds one volume's reads until the test lets them go, which no real device does on demand;
// the benchmark bench_disk_refresh runs the same against an nbdkit device with a delay.
#include "disk/DiskExaminer.h"
#include "support/Fixtures.h"
#include "support/NbdDevice.h"
#include "support/StuckReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>


using namespace Fixtures;

namespace {

class DiskExaminerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CDriveMap::DetachAll();
        std::string why;
        ASSERT_TRUE(FormatVolume(m_fast, 4 << 20, Content::Fat12, "FAST", &why)) << why;
        ASSERT_TRUE(FormatVolume(m_slow, 4 << 20, Content::Fat12, "SLOW", &why)) << why;
        ASSERT_TRUE(CDriveMap::Attach({m_fast, m_slow}).empty());
    }
    void TearDown() override { CDriveMap::DetachAll(); }

    CTempDir m_dir;
    std::string m_fast = m_dir.File("fast.img");
    std::string m_slow = m_dir.File("slow.img");
};

TEST_F(DiskExaminerTest, ADriveThatDoesNotAnswerIsReportedAtTheTimeOutAndTheOthersAnswer)
{
    const auto reader = std::make_shared<CStuckReader>(m_slow);
    CDiskExaminer examiner;
    examiner.SetTimeout(std::chrono::milliseconds(500));
    QSignalSpy logical(&examiner, &CDiskExaminer::logicalExamined);
    QSignalSpy notAnswering(&examiner, &CDiskExaminer::notAnswering);
    QSignalSpy finished(&examiner, &CDiskExaminer::finished);
    QElapsedTimer clock;
    clock.start();
    examiner.Start(reader);
    EXPECT_TRUE(examiner.IsRunning());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_LT(clock.elapsed(), 5000) << "the stuck drive is not waited for";
    EXPECT_FALSE(examiner.IsRunning());

    // Bare volumes take C and D in the order attached: C answers, D is stuck.
    const auto answerOf = [&](int letter) -> std::optional<CLogicalExamination> {
        for (const QList<QVariant>& arguments : logical)
            if (const auto found = arguments.at(0).value<CLogicalExamination>(); found.index == letter)
                return found;
        return std::nullopt;
    };
    ASSERT_TRUE(answerOf(2));
    EXPECT_TRUE(answerOf(2)->present);
    EXPECT_EQ(answerOf(2)->source.path, m_fast);
    EXPECT_FALSE(answerOf(3));
    ASSERT_EQ(notAnswering.size(), 1);
    EXPECT_EQ(notAnswering.at(0).at(0).toInt(), CDriveMap::kPhysicalPositions + 3);

    // A late answer still comes, and says what the drive is.
    reader->Release();
    QTRY_VERIFY_WITH_TIMEOUT(answerOf(3).has_value(), 10000);
    EXPECT_TRUE(answerOf(3)->present);
    ASSERT_TRUE(answerOf(3)->volume);
    EXPECT_EQ(answerOf(3)->volume->label, "SLOW");
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(DiskExaminerTest, StartingAgainDropsTheAnswersOfTheEarlierExamination)
{
    CDiskExaminer examiner;
    QSignalSpy physical(&examiner, &CDiskExaminer::physicalExamined);
    QSignalSpy logical(&examiner, &CDiskExaminer::logicalExamined);
    QSignalSpy finished(&examiner, &CDiskExaminer::finished);
    examiner.Start();
    examiner.Start();
    ASSERT_TRUE(finished.wait(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(physical.size(), CDriveMap::kPhysicalPositions) << "each position answers once";
    EXPECT_EQ(logical.size(), CDriveMap::kLogicalPositions);
}

TEST_F(DiskExaminerTest, AnExaminerDeletedWhileADriveIsStuckGetsNothingMore)
{
    const auto reader = std::make_shared<CStuckReader>(m_slow);
    {
        CDiskExaminer examiner;
        examiner.Start(reader);
        QSignalSpy logical(&examiner, &CDiskExaminer::logicalExamined);
        QTRY_VERIFY_WITH_TIMEOUT(logical.size() > 0, 10000);
    }
    EXPECT_EQ(reader->Returned(), 0) << "the examiner went without waiting for the stuck read";
    reader->Release();
    // The stuck thread ends on its own; its answer finds no examiner and is dropped.
    QTRY_VERIFY_WITH_TIMEOUT(reader->Returned() > 0, 10000);
    QTest::qWait(100);
    // Nothing of it reaches the next examination: each position answers that one once.
    CDiskExaminer next;
    QSignalSpy logical(&next, &CDiskExaminer::logicalExamined);
    QSignalSpy finished(&next, &CDiskExaminer::finished);
    next.Start(reader);
    ASSERT_TRUE(finished.wait(10000));
    QCoreApplication::processEvents();
    std::vector<int> answered;
    for (const QList<QVariant>& arguments : logical)
        answered.push_back(arguments.at(0).value<CLogicalExamination>().index);
    std::sort(answered.begin(), answered.end());
    std::vector<int> everyPosition(CDriveMap::kLogicalPositions);
    std::iota(everyPosition.begin(), everyPosition.end(), 0);
    EXPECT_EQ(answered, everyPosition);
}

// A host disk that never answers (nbdkit with a delay of an hour behind nbdfuse and a loop
// device without partitions, whose file system the drive map would probe): the drive map that
// the drive objects are made from reads nothing, the attached image's drive answers at once, a new start and the
// examiner's end do not wait for the stuck read. The bounds only catch a wait for the device.
TEST_F(DiskExaminerTest, AHostDiskThatNeverAnswersHoldsUpNeitherTheDrivesNorARestartNorTheEnd)
{
    if (const std::optional<std::string> why = CNbdDevice::Unavailable(true))
        GTEST_SKIP() << *why;
    const std::string host = m_dir.File("host.img");
    std::string why;
    ASSERT_TRUE(FormatVolume(host, 8 << 20, Content::Fat16, "HOST", &why)) << why;
    CNbdDevice::Setup setup;
    setup.filters = {"delay"};
    setup.parameters = {host, "rdelay=3600"};
    setup.loopOptions = "--direct-io=on";
    const std::unique_ptr<CNbdDevice> device = CNbdDevice::Start(m_dir.Path().string(), setup, &why);
    ASSERT_NE(device, nullptr) << why;

    QElapsedTimer clock;
    clock.start();
    bool placed = false;
    const std::shared_ptr<const CDriveSnapshot> first = CDriveMap::TakeSnapshot();
    for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n)
        placed = placed || first->PhysicalSource(n).value_or(CDriveSource{}).path == device->DevicePath();
    if (!placed)
        GTEST_SKIP() << "the machine's drives fill every hard-disk position";
    // What the drive objects are made from.
    for (const auto& snapshot : {CDriveMap::Current(), CDriveMap::TakeSnapshot()}) {
        for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n)
            snapshot->HardDiskInfo(n);
        DriveExamination::DeviceGroups(*snapshot);
    }
    EXPECT_LT(clock.elapsed(), 5000) << "the drive map is read without reading a device";

    auto examiner = std::make_unique<CDiskExaminer>();
    QSignalSpy physical(examiner.get(), &CDiskExaminer::physicalExamined);
    QSignalSpy logical(examiner.get(), &CDiskExaminer::logicalExamined);
    const auto answered = [&](const std::string& path, QSignalSpy& spy) {
        for (const QList<QVariant>& arguments : spy) {
            const bool isPhysical = &spy == &physical;
            const CDriveSource source = isPhysical ? arguments.at(0).value<CPhysicalExamination>().source
                                                   : arguments.at(0).value<CLogicalExamination>().source;
            const bool present = isPhysical ? arguments.at(0).value<CPhysicalExamination>().present
                                            : arguments.at(0).value<CLogicalExamination>().present;
            if (source.path == path && present)
                return true;
        }
        return false;
    };
    for (int start = 0; start < 2; ++start) {
        physical.clear();
        logical.clear();
        examiner->Start();
        QTRY_VERIFY_WITH_TIMEOUT(answered(m_fast, logical), 10000);
        // Its physical position needs no read: it is there when its own examination ends.
        QTRY_VERIFY_WITH_TIMEOUT(answered(device->DevicePath(), physical), 10000);
    }
    clock.restart();
    examiner.reset();
    EXPECT_LT(clock.elapsed(), 5000) << "the end does not wait for the stuck read";
}

}  // namespace
