// The sector view window opened by the real drive objects on a copy of the demo disk:
// the hard disk it becomes, its FAT16 partition as a lettered drive (a byte window of
// the image), and the same disk behind a loop device.
#include "support/QtPrint.h"
#include "view/ViewDiskSupport.h"
#include "ViewWindowTest.h"

#include "base/Resources.h"
#include "base/TemplateDialog.h"
#include "disk/LogicalDisk.h"
#include "disk/PhysicalDisk.h"
#include "platform/DriveMap.h"
#include "support/Fixtures.h"
#include "view/HexEdit.h"
#include "view/NumEdit.h"
#include "view/ViewDisk.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The demo disk: 65 536 sectors, 64 heads, 32 sectors per track, so 32 cylinders; its
// FAT16 partition starts at sector 34 816 (track 17, head 0, sector 0).
constexpr std::uint64_t kFatStart = 34'816;

using SectorRuns = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A main window reduced to what the drive objects are given here: buttons carrying the control
// numbers 1700 to 1725 and 1900 to 1909. The tests build each drive with this window and later
// press the button the drive holds in m_pButton.
class MainWindowWithSelectors : public QWidget
{
public:
    MainWindowWithSelectors()
    {
        for (int id = 1700; id < 1726; ++id)
            AddPlaceholder(id);
        for (int id = 1900; id < 1910; ++id)
            AddPlaceholder(id);
        resize(300, 100);
    }

private:
    void AddPlaceholder(int id)
    {
        // Giving the button this window as parent makes the window its owner, so nothing else has
        // to delete it.
        auto* placeholder = new QPushButton(this);
        CTemplateDialog::SetControlId(placeholder, id);
    }
};

// Carries a drive from the image file to an open view. A test attaches the image to the drive map,
// looks up the position it was given, builds the drive object for it and presses its selector.
// Keys and clicks then do the rest, and the image file is compared before and after.
class ViewDiskDriveTest : public CViewWindowTest<>
{
protected:
    // The base class goes first, as the fixture relies on what it prepares. Each test unpacks its
    // own copy of the disk, because the tests write to it.
    void SetUp() override
    {
        CViewWindowTest::SetUp();
        m_image = m_dir.filePath(QStringLiteral("demo-disk.img"));
        std::string why;
        ASSERT_TRUE(Fixtures::UnpackDemoDisk(m_image.toStdString(), &why)) << why;
        m_main.show();
    }

    void TearDown() override
    {
        // Stands by to answer No to up to two boxes while the drives are destroyed, so that a
        // question from a view left open by a failed test does not block the teardown.
        CBoxAnswerer decline({QMessageBox::No, QMessageBox::No});
        m_physical.reset();
        m_logical.reset();
        // The map is used through static calls and outlasts the fixture, so the image is detached,
        // after the drives that use it are gone.
        CDriveMap::DetachAll();
    }

    // Searches for the position instead of assuming one, since the machine's own disks may hold
    // some already. Empty when no position has this path.
    static std::optional<int> PhysicalIndexOf(const QString& path)
    {
        for (int i = 0; i < CDriveMap::kPhysicalPositions; ++i)
            if (const auto source = CDriveMap::PhysicalSource(i); source && source->path == path.toStdString())
                return i;
        return std::nullopt;
    }

    // The path alone is not enough, because a partition inside an image has the same path as its
    // neighbours; the first byte settles it. The FAT16 partition starts at 34 816 x 512 = 17 825
    // 792.
    static std::optional<int> LetterIndexOf(const QString& path, std::uint64_t firstByte)
    {
        for (int i = 0; i < CDriveMap::kLogicalPositions; ++i)
            if (const auto source = CDriveMap::LogicalSource(i);
                source && source->path == path.toStdString() && source->firstByte == firstByte)
                return i;
        return std::nullopt;
    }

    // Presses the drive's selector and takes the window it opens.
    CViewDisk* OpenBySelector(CGenericDisk* disk)
    {
        EXPECT_TRUE(disk->m_pButton && disk->m_pButton->isEnabled());
        QTest::mouseClick(disk->m_pButton, Qt::LeftButton);
        CViewDisk* view = CViewDisk::Of(disk);
        // May return null or a view that is not open; callers check both before using it.
        if (!view || !view->IsOpen())
            return view;
        // Points the view at the test's own log socket before anything is written, so that the
        // event of a write arrives in m_log.
        view->m_strLogSocket = m_log->Path();
        EXPECT_TRUE(WaitForView(view));
        view->activateWindow();
        // The keys are sent to the window, and focus within it works only once it is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view));
        return view;
    }

    // Selecting the old text first makes the digits replace it. The keys go to the window and not
    // straight to the field, so they take the same path as a user's. Nothing is confirmed here:
    // the caller presses Return once the fields are filled.
    static void TypeIn(CViewDisk* view, CNumEdit* field, const char* digits)
    {
        field->setFocus(Qt::TabFocusReason);
        field->selectAll();
        for (; *digits; ++digits)
            QTest::keyClick(view->windowHandle(), *digits);
    }

    // Types "DEMO" over the sector shown and steps on with CTRL+DOWN, answering Yes twice.
    static void EditAndWrite(CViewDisk* view)
    {
        view->activateWindow();
        // An ASSERT that fails in here leaves only this helper; the calling test goes on to its
        // own checks.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view));
        view->m_pHexEdit->setFocus(Qt::OtherFocusReason);
        for (const char c : {'D', 'E', 'M', 'O'})
            QTest::keyClick(view->windowHandle(), c);
        ASSERT_TRUE(view->m_pHexEdit->m_bModified);
        // Has to exist before the key is pressed, because the boxes come up while the key is being
        // handled.
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        QTest::keyClick(view->windowHandle(), Qt::Key_Down, Qt::ControlModifier);
        EXPECT_TRUE(WaitForView(view));
        EXPECT_EQ(answerer.SeenBoxes().size(), 2u);
    }

    // Works on its own copy and replaces the first four bytes only; the zero that ends the text is
    // not copied.
    static std::vector<std::uint8_t> WithDemo(std::vector<std::uint8_t> bytes)
    {
        const char text[] = "DEMO";
        std::copy(text, text + 4, bytes.begin());
        return bytes;
    }

    QString m_image;
    MainWindowWithSelectors m_main;
    // Declared after the main window, so the drives, which were given a pointer to it, are
    // destroyed before it.
    std::unique_ptr<CPhysicalDisk> m_physical;
    std::unique_ptr<CLogicalDisk> m_logical;
};

TEST_F(ViewDiskDriveTest, HardDiskByTrackHeadAndSectorWritesThatSectorOfTheImage)
{
    ASSERT_TRUE(CDriveMap::Attach({m_image.toStdString()}).empty());
    const std::optional<int> index = PhysicalIndexOf(m_image);
    ASSERT_TRUE(index) << "the demo disk got no hard disk position";
    m_physical = std::make_unique<CPhysicalDisk>(*index, &m_main);
    CViewDisk* view = OpenBySelector(m_physical.get());
    ASSERT_TRUE(view && view->IsOpen());
    // The selector stays disabled as long as the view is open; the end of the test checks that it
    // comes back.
    EXPECT_FALSE(m_physical->m_pButton->isEnabled());
    EXPECT_EQ(view->windowTitle(), m_physical->GetDevicePath());
    EXPECT_EQ(view->m_pSectorEdit->Count(), 32);
    EXPECT_EQ(view->m_pHeadEdit->Count(), 64);
    EXPECT_EQ(view->m_pTrackEdit->Count(), 32);

    TypeIn(view, view->m_pTrackEdit, "17");
    TypeIn(view, view->m_pHeadEdit, "0");
    TypeIn(view, view->m_pSectorEdit, "0");
    QTest::keyClick(view->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(WaitForView(view));
    // Track 17, head 0, sector 0 is 17 x 64 x 32 = 34 816.
    ASSERT_EQ(view->m_nSector, kFatStart);
    const std::vector<std::uint8_t> bootSector = ReadFileSector(m_image, kFatStart);
    EXPECT_EQ(std::vector<std::uint8_t>(view->m_pBuffer, view->m_pBuffer + 512), bootSector);
    // A boot sector ends with the bytes 55 AA, which confirms that the partition's first sector is
    // shown.
    EXPECT_EQ(view->m_pBuffer[510], 0x55);
    EXPECT_EQ(view->m_pBuffer[511], 0xAA);

    const QByteArray before = ReadWholeFile(m_image);
    EditAndWrite(view);
    // The runs are half-open, so this one means exactly one changed sector in the whole image.
    EXPECT_EQ(DifferingSectors(before, ReadWholeFile(m_image)), (SectorRuns{{kFatStart, kFatStart + 1}}));
    EXPECT_EQ(ReadFileSector(m_image, kFatStart), WithDemo(bootSector));
    // CTRL+DOWN still makes its step after the write, so the view is now one sector further on.
    EXPECT_EQ(view->m_nSector, kFatStart + 1);
    const std::vector<CLogRecord> events = m_log->Take();
    ASSERT_EQ(events.size(), 1u);
    const std::string expected = "sector 34816 contents on disk " + m_physical->GetShortName().toStdString();
    EXPECT_NE(events[0].Message().find(expected), std::string::npos) << events[0];

    QTest::mouseClick(CTemplateDialog::Control(view, CViewDisk::kQuit), Qt::LeftButton);
    // Deferred deletions are not carried out by an ordinary flush of events outside a running
    // event loop, so they are sent explicitly; the closed view is gone before the drive is
    // examined.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The drive must not keep a pointer to the deleted view.
    EXPECT_EQ(m_physical->m_pView, nullptr);
    EXPECT_TRUE(m_physical->m_pButton->isEnabled());
}

TEST_F(ViewDiskDriveTest, PartitionInsideTheImageIsReadAndWrittenAtItsOwnSectors)
{
    ASSERT_TRUE(CDriveMap::Attach({m_image.toStdString()}).empty());
    const std::optional<int> letter = LetterIndexOf(m_image, kFatStart * 512);
    ASSERT_TRUE(letter) << "the FAT16 partition got no letter";
    m_logical = std::make_unique<CLogicalDisk>(*letter, &m_main);
    CViewDisk* view = OpenBySelector(m_logical.get());
    ASSERT_TRUE(view && view->IsOpen());
    // The partition runs to the end of the disk: 65 536 - 34 816 = 30 720 sectors.
    EXPECT_EQ(view->m_pSectorEdit->Count(), 30'720);
    EXPECT_FALSE(view->m_pHeadEdit->isEnabled());
    EXPECT_FALSE(view->m_pTrackEdit->isEnabled());
    // Sector 0 of the lettered drive is sector 34 816 of the image.
    EXPECT_EQ(std::vector<std::uint8_t>(view->m_pBuffer, view->m_pBuffer + 512),
              ReadFileSector(m_image, kFatStart));

    TypeIn(view, view->m_pSectorEdit, "30719");
    QTest::keyClick(view->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(WaitForView(view));
    ASSERT_EQ(view->m_nSector, 30'719u);
    // The partition's last sector, 34 816 + 30 719 = 65 535, is also the last one of the image.
    const std::vector<std::uint8_t> last = ReadFileSector(m_image, 65'535);
    const QByteArray before = ReadWholeFile(m_image);
    EditAndWrite(view);
    EXPECT_EQ(DifferingSectors(before, ReadWholeFile(m_image)), (SectorRuns{{65'535, 65'536}}));
    EXPECT_EQ(ReadFileSector(m_image, 65'535), WithDemo(last));
    // One step past the partition's last sector runs around to its first.
    EXPECT_EQ(view->m_nSector, 0u);
    const std::vector<CLogRecord> events = m_log->Take();
    ASSERT_EQ(events.size(), 1u);
    // The log counts sectors from the start of the drive, hence 30 719 and not 65 535.
    const std::string expected = "sector 30719 contents on disk " + m_logical->GetShortName().toStdString();
    EXPECT_NE(events[0].Message().find(expected), std::string::npos) << events[0];
}

TEST_F(ViewDiskDriveTest, HardDiskBehindALoopDevice)
{
    if (!Fixtures::IsRoot())
        GTEST_SKIP() << "loop devices need root";
    std::string why;
    const auto loop = Fixtures::CLoopDevice::Attach(m_image.toStdString(), "", false, &why);
    ASSERT_TRUE(loop) << why;
    // Named as the user names it, so that it gets a position whatever the machine has.
    ASSERT_TRUE(CDriveMap::Attach({loop->Path()}).empty());
    const std::optional<int> index = PhysicalIndexOf(QString::fromStdString(loop->Path()));
    ASSERT_TRUE(index);
    m_physical = std::make_unique<CPhysicalDisk>(*index, &m_main);
    CViewDisk* view = OpenBySelector(m_physical.get());
    ASSERT_TRUE(view && view->IsOpen());
    EXPECT_FALSE(view->m_bReadOnly);
    // The head field is left alone and stays at 0, where the view opened, so the target is 17 x 64
    // x 32 + 5 = 34 821.
    TypeIn(view, view->m_pTrackEdit, "17");
    TypeIn(view, view->m_pSectorEdit, "5");
    QTest::keyClick(view->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(WaitForView(view));
    ASSERT_EQ(view->m_nSector, kFatStart + 5);
    const std::vector<std::uint8_t> shown = ReadFileSector(m_image, kFatStart + 5);
    const QByteArray before = ReadWholeFile(m_image);
    EditAndWrite(view);
    // Lets the drive go before the image file is read: bytes written to a loop device can wait in
    // that device's own cache, apart from the file behind it.
    m_physical.reset();
    EXPECT_EQ(DifferingSectors(before, ReadWholeFile(m_image)), (SectorRuns{{kFatStart + 5, kFatStart + 6}}));
    EXPECT_EQ(ReadFileSector(m_image, kFatStart + 5), WithDemo(shown));
    EXPECT_EQ(m_log->Take().size(), 1u);
}

}  // namespace
