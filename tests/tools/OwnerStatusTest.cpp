// The sector view's owner line and the file browser, in real widgets, on a FAT16 partition
// written by mtools inside a disk image (tests/fixtures/make-owner-volume.sh -p): the line
// names what each sector belongs to in the disk's numbers, its link and the browser's ranges
// go to the file's sectors, and the browser lists and filters the deleted file.
#include "base/Resources.h"
#include "support/Fixtures.h"
#include "tools/ViewToolSet.h"
#include "tools/owner/FileBrowser.h"
#include "tools/owner/OwnerIndexJob.h"
#include "tools/owner/OwnerStatus.h"
#include "view/ViewDisk.h"
#include "view/ViewDiskSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

namespace {

// Lower bound for the sectors found in the tests. A number counted from the partition's start
// instead of the disk's could come out too small and fail the comparison.
constexpr std::uint64_t kPartitionStart = 2048;

// Each test gets its own image, view and finished index. m_view is a plain pointer that TearDown
// deletes, while the disk and the main window double live on until the fixture itself is
// destroyed.
class OwnerStatusTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CResources::SetLanguage(Language::English);
        std::string why;
        const auto made = Fixtures::MakeFixture("make-owner-volume.sh", {"-p", m_dir.Path().string(), "fat16"}, &why);
        ASSERT_FALSE(made.empty()) << why;
        // Registration comes before the view is made, because the owner line is fetched from that
        // view through ToolAction further down.
        RegisterViewTools();
        CViewDisk::InstallViewFactory();
        CTestDisk::Description description;
        description.source.path = made.front();
        // 50 * 2048 is 102,400 sectors, or 50 MiB at 512 bytes each.
        description.geometry = CSectorGeometry{50 * 2048, 0, 0};
        description.shortName = QStringLiteral("0");
        m_disk = std::make_unique<CTestDisk>(&m_main, description);
        m_view = new CViewDisk(&m_main, m_disk.get());
        m_disk->m_pView = m_view;
        ASSERT_TRUE(m_view->IsOpen());
        m_status = dynamic_cast<COwnerStatusLine*>(m_view->ToolAction(COwnerStatusLine::kCompanionId));
        ASSERT_TRUE(m_status && m_status->Line());
        m_job = COwnerIndexJob::For(description.source);
        // The index may still be building here. The wait keeps the event loop running for up to 20
        // seconds, and the tests can then read ranges without checking the state again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_job->Index().CurrentState() == COwnerIndex::State::Ready; }, 20000));
    }

    void TearDown() override
    {
        // The job reference goes first, then the view, both before m_disk, which the view was
        // built on. If SetUp stopped early, m_view is still null and deleting it does nothing.
        m_job.reset();
        delete m_view;
    }

    void Show(std::uint64_t sector)
    {
        // The spy is in place before the move, so a sector shown during the calls themselves is
        // counted. The wait is needed only when the read finishes later.
        QSignalSpy shown(m_view, &CViewDisk::sectorShown);
        m_view->GoToSector(sector);
        m_view->ReadSector(0, 0);
        if (shown.isEmpty()) {
            ASSERT_TRUE(shown.wait(5000));
        }
    }

    std::pair<std::uint64_t, std::uint64_t> FirstRange(const char* path) const
    {
        const auto entry = m_job->Index().FindPath(path);
        // ASSERT cannot be used in a function that returns a value, so a missing path is recorded
        // as a failure and the result is {0, 0}.
        EXPECT_TRUE(entry) << path;
        // decltype does not run the call inside it. It only names the type, so that both arms of
        // the conditional agree and a missing entry gives an empty list.
        const auto ranges = entry ? m_job->Index().EntryRanges(*entry) : decltype(m_job->Index().EntryRanges(0)){};
        EXPECT_FALSE(ranges.empty()) << path;
        return ranges.empty() ? std::pair<std::uint64_t, std::uint64_t>{} : ranges.front();
    }

    Fixtures::CTempDir m_dir;
    CMainWindowDouble m_main;
    std::unique_ptr<CTestDisk> m_disk;
    CViewDisk* m_view = nullptr;
    COwnerStatusLine* m_status = nullptr;
    std::shared_ptr<COwnerIndexJob> m_job;
};

TEST_F(OwnerStatusTest, LineNamesTheOwnerAndItsLinkGoesToTheFile)
{
    const std::uint64_t report = FirstRange("/docs/report.txt").first;
    const std::uint64_t fat = FirstRange("/$FAT1").first;
    ASSERT_GT(report, kPartitionStart);
    std::optional<std::uint64_t> deleted;
    // Deleted entries without ranges are passed over, since they have no sector to show. With
    // several candidates the last one wins.
    for (std::uint32_t i = 0; i < m_job->Index().EntryCount(); ++i)
        if (m_job->Index().Entry(i).deleted && !m_job->Index().EntryRanges(i).empty())
            deleted = m_job->Index().EntryRanges(i).front().first;
    ASSERT_TRUE(deleted);

    struct Expected
    {
        std::uint64_t sector;
        QString text;
    };
    // Eight sectors of 512 bytes make the offset 4096, which holds as long as the report's first
    // range is at least nine sectors long. Sector 0 lies before the partition at 2048.
    const Expected steps[] = {
        {report + 8, QStringLiteral("/docs/report.txt (data, offset 4096)")},
        {fat, QStringLiteral("file-system metadata ($FAT1)")},
        {*deleted, QStringLiteral("unallocated")},
        {0, QStringLiteral("outside every file system")},  // the partition table
    };
    for (const Expected& step : steps) {
        SCOPED_TRACE(step.sector);
        Show(step.sector);
        EXPECT_EQ(m_status->Line()->toolTip(), step.text);
    }

    // The link of a file's sector shows the file's first sector.
    Show(report + 8);
    const QString html = m_status->Line()->text();
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"sector:%1\">/docs/report.txt</a>").arg(report))) << html.toStdString();
    // Made after Show has finished, so the wait below sees the move caused by the link and not the
    // earlier one.
    QSignalSpy shown(m_view, &CViewDisk::sectorShown);
    emit m_status->Line()->linkActivated(QStringLiteral("sector:%1").arg(report));
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(m_view->m_nSector, report);
    EXPECT_EQ(m_status->Line()->toolTip(), QStringLiteral("/docs/report.txt (data, offset 0)"));
}

TEST_F(OwnerStatusTest, BrowserListsTheDeletedFileAndItsRangeGoesThere)
{
    QTest::keyClick(m_view, Qt::Key_F3);
    auto* browser = m_view->findChild<CFileBrowser*>();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(browser->isVisible());
    QTreeWidget* tree = browser->Tree();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() > 5; }, 5000));

    // The filter leaves the deleted file and its folder.
    QTest::keyClicks(browser->Filter(), QStringLiteral("eleted"));
    // The iterator visits a parent before its children, so of the two visible items the folder
    // comes first and the file is at the back.
    QList<QTreeWidgetItem*> shown;
    for (QTreeWidgetItemIterator it(tree, QTreeWidgetItemIterator::NotHidden); *it; ++it)
        shown << *it;
    ASSERT_EQ(shown.size(), 2);
    QTreeWidgetItem* deleted = shown.back();
    // Deleting a FAT entry overwrites the first byte of its short name, so the name is matched
    // from its second letter on.
    EXPECT_TRUE(deleted->text(0).endsWith(QStringLiteral("eleted.txt"))) << deleted->text(0).toStdString();
    EXPECT_EQ(deleted->text(4), QStringLiteral("deleted"));
    EXPECT_EQ(deleted->text(1), QStringLiteral("20,000"));

    tree->setCurrentItem(deleted);
    QListWidget* ranges = browser->Ranges();
    ASSERT_GE(ranges->count(), 1);
    const QString range = ranges->item(0)->text();
    // The text has the form first-last: "2300-2339" gives 2300. Text that is not a number gives 0,
    // which the next check rejects.
    const std::uint64_t first = range.left(range.indexOf(QLatin1Char('-'))).toULongLong();
    EXPECT_GT(first, kPartitionStart);
    QSignalSpy sectorShown(m_view, &CViewDisk::sectorShown);
    emit ranges->itemActivated(ranges->item(0));
    ASSERT_TRUE(sectorShown.wait(5000));
    EXPECT_EQ(m_view->m_nSector, first);
    // The deleted file's content is still there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_view->m_pBuffer), 7), "deleted");

    QTest::keyClick(m_view, Qt::Key_F3);
    // findChildren counts hidden widgets too, so a second browser made by the second key press
    // would show up here.
    EXPECT_EQ(m_view->findChildren<CFileBrowser*>().size(), 1);
}

}  // namespace
