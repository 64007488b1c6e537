// The drive objects over real volumes: images made by mkntfs, mkfs.fat and fdisk and
// attached as drives, and (as root) loop devices over such images. Every expected value
// comes from the formatters' own tools: the layout fdisk wrote, blkid, fsck.fat, ntfsinfo.
#include "app/MainCommands.h"
#include "app/RefreshDisk.h"
#include "app/sectorix.h"
#include "base/Resources.h"
#include "base/TemplateDialog.h"
#include "disk/DiskSet.h"
#include "disk/LogicalDisk.h"
#include "disk/DiskExaminer.h"
#include "disk/PhysicalDisk.h"
#include "support/DiskFixtures.h"
#include "support/DriveTest.h"
#include "support/Golden.h"
#include "support/QtPrint.h"
#include "view/ViewDisk.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QRect>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace DiskFixtures;

namespace {

class DiskImageTest : public CDriveTest
{
protected:
    void SetUp() override
    {
        CDriveTest::SetUp();
        CViewDisk::InstallViewFactory();
    }

    QString Dir() const { return m_dir.path(); }

    // The 36 drive objects, made now.
    void MakeDisks(QWidget* parent = nullptr)
    {
        m_disks = CreateAllDisks(parent);
        m_order.clear();
        for (const auto& disk : m_disks)
            m_order.push_back(disk.get());
    }

    // The present drive whose bytes start at `firstByte` of `path`, or null.
    template <class Disk>
    Disk* Find(const QString& path, std::uint64_t firstByte = 0) const
    {
        for (const auto& disk : m_disks) {
            auto* found = dynamic_cast<Disk*>(disk.get());
            if (found && found->m_bPresent && QString::fromStdString(found->GetSource().path) == path &&
                found->GetSource().firstByte == firstByte)
                return found;
        }
        return nullptr;
    }

    static QString Value(const std::vector<DiskTexts::LabelValue>& lines, unsigned labelId)
    {
        for (const auto& line : lines)
            if (line.labelId == labelId)
                return line.value;
        return QStringLiteral("<no line %1>").arg(labelId);
    }

    std::vector<std::unique_ptr<CGenericDisk>> m_disks;
    std::vector<CGenericDisk*> m_order;
};

// Waits until the examination that the refresh action `action` runs has answered for every
// drive.
bool WaitForExamination(CGenericClass* action)
{
    auto* refresh = dynamic_cast<CRefreshDisk*>(action);
    if (!refresh)
        return false;
    QSignalSpy finished(&refresh->Examiner(), &CDiskExaminer::finished);
    return !refresh->Examiner().IsRunning() || finished.wait(20000);
}

// The lettered drive of one formatted volume against what the volume's tools say about it.
void ExpectVolumeAsToolsSay(CLogicalDisk* disk, const QString& image, std::uint64_t offsetBytes,
                            std::uint64_t lengthBytes, const QString& volumeCopy)
{
    ASSERT_NE(disk, nullptr);
    const QMap<QString, QString> probe = Blkid(image, offsetBytes);
    const std::vector<DiskTexts::LabelValue> lines = disk->Lines();
    const auto value = [&](unsigned labelId) {
        for (const auto& line : lines)
            if (line.labelId == labelId)
                return line.value;
        return QString();
    };
    EXPECT_EQ(value(1772), probe.value(QStringLiteral("LABEL")));
    EXPECT_EQ(value(1773), SerialFromUuid(probe.value(QStringLiteral("UUID"))));
    EXPECT_EQ(value(1774), QString::number(lengthBytes));
    // Every sector of the volume can be reached, also those past the cluster area.
    EXPECT_EQ(disk->GetTotalSectors() * disk->GetBytesPerSector(), lengthBytes);

    ASSERT_FALSE(ExtractVolume(image, offsetBytes, lengthBytes, volumeCopy).isEmpty());
    if (probe.value(QStringLiteral("TYPE")) == QLatin1String("ntfs")) {
        const std::optional<NtfsCounts> ntfs = NtfsInfo(volumeCopy);
        ASSERT_TRUE(ntfs);
        EXPECT_EQ(value(1779), QString::number(ntfs->clusterSize / ntfs->sectorSize));
        EXPECT_EQ(value(1780), QString::number(ntfs->sectorSize));
        EXPECT_EQ(value(1782), QString::number(ntfs->clusters));
        EXPECT_EQ(disk->GetFileSystemKind(), DiskTexts::kKindNtfs);
    } else {
        const std::optional<FatCounts> fat = FsckFat(volumeCopy);
        ASSERT_TRUE(fat);
        EXPECT_EQ(value(1779), QString::number(fat->sectorsPerCluster));
        EXPECT_EQ(value(1781), QString::number(fat->freeClusters));
        EXPECT_EQ(value(1782), QString::number(fat->dataClusters));
    }
}

}  // namespace

TEST_F(DiskImageTest, PartitionedImageBecomesAHardDiskWithLetteredPartitions)
{
    const QString image = MakeFixture(QStringLiteral("make-partitioned.sh"), {Dir(), QStringLiteral("mbr")});
    const std::vector<LayoutEntry> layout = ReadLayout(Dir() + QStringLiteral("/layout.txt"));
    ASSERT_EQ(layout.size(), 2u);
    // Three sectors more than 18 MiB: the last cylinder is only partly there.
    ASSERT_TRUE(QFile::resize(image, 18 * 1048576 + 3 * 512));

    ASSERT_TRUE(CDriveMap::Attach({image.toStdString()}).empty());
    MakeDisks();

    CPhysicalDisk* disk = Find<CPhysicalDisk>(image);
    ASSERT_NE(disk, nullptr);
    EXPECT_GE(disk->m_nIndex, CDriveMap::kFirstHardDisk);
    // Disk images get the kernel's geometry of disks without one: 64 heads, 32 sectors.
    EXPECT_EQ(disk->GetTracksPerCylinder(), 64u);
    EXPECT_EQ(disk->GetSectorsPerTrack(), 32u);
    EXPECT_EQ(disk->GetBytesPerSector(), 512u);
    EXPECT_EQ(disk->GetCylinders(), 19u);
    EXPECT_EQ(disk->GetFileSystemKind(), DiskTexts::kKindUnknown);
    CExtString title;
    // The capacity is the real size, not the rounded-up cylinders.
    EXPECT_EQ(disk->GetTitle(title), QStringLiteral("Disk%1 -   18Mo").arg(disk->m_nIndex - 2));

    const QString typeTexts[] = {QStringLiteral("Inst. FS [NTFS]"), QStringLiteral("Huge     [FAT]")};
    for (const LayoutEntry& entry : layout) {
        SCOPED_TRACE(entry.number);
        CLogicalDisk* volume = Find<CLogicalDisk>(image, entry.start * 512);
        ExpectVolumeAsToolsSay(volume, image, entry.start * 512, entry.count * 512,
                               Dir() + QStringLiteral("/volume%1.img").arg(entry.number));
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(Value(volume->Lines(), 1770), typeTexts[entry.number - 1]);
        EXPECT_EQ(volume->GetCylinders(), 0u);
        EXPECT_EQ(volume->GetSectorsPerTrack(), entry.count);
        EXPECT_EQ(volume->GetTitle(title), QStringLiteral("%1 -    8Mo").arg(volume->GetShortName()));
    }
    // The partitions get letters in disk and partition order.
    ASSERT_NE(Find<CLogicalDisk>(image, layout[1].start * 512), nullptr);
    EXPECT_LT(Find<CLogicalDisk>(image, layout[0].start * 512)->m_nIndex,
              Find<CLogicalDisk>(image, layout[1].start * 512)->m_nIndex);
}

TEST_F(DiskImageTest, BareVolumeGetsALetterOnly)
{
    const QString image = MakeFixture(QStringLiteral("make-volume.sh"),
                                      {Dir(), QStringLiteral("ntfs"), QStringLiteral("16M"), QStringLiteral("BARENTFS")});
    ASSERT_TRUE(CDriveMap::Attach({image.toStdString()}).empty());
    MakeDisks();

    EXPECT_EQ(Find<CPhysicalDisk>(image), nullptr);
    CLogicalDisk* volume = Find<CLogicalDisk>(image);
    ExpectVolumeAsToolsSay(volume, image, 0, 16 * 1048576, Dir() + QStringLiteral("/copy.img"));
    ASSERT_NE(volume, nullptr);
    EXPECT_GE(volume->m_nIndex, 2);
    EXPECT_EQ(Value(volume->Lines(), 1770), QStringLiteral("Inst. FS [NTFS]"));
}

TEST_F(DiskImageTest, FloppyImageBecomesAFloppyDrive)
{
    const QString image = MakeFixture(QStringLiteral("make-floppy.sh"), {Dir()});
    ASSERT_TRUE(CDriveMap::Attach({image.toStdString()}).empty());
    MakeDisks();

    CPhysicalDisk* floppy = Find<CPhysicalDisk>(image);
    ASSERT_NE(floppy, nullptr);
    ASSERT_LT(floppy->m_nIndex, CDriveMap::kFirstHardDisk);
    const QString letter = floppy->GetShortName();
    QString report;
    EXPECT_TRUE(floppy->AppendReport(report));
    // The committed block is that of drive A.
    const QString title = QStringLiteral("\r\nDisk%1 - 1440Ko\r\n").arg(letter);
    EXPECT_TRUE(report.contains(title)) << report.toStdString();
    ExpectGolden(QString(report).replace(title, QStringLiteral("\r\nDiskA - 1440Ko\r\n")), {"report-floppy-disk.txt"},
                 QStringLiteral("\r\n"));
    EXPECT_EQ(floppy->GetTotalSectors(), 2880u);

    // The floppy's volume has the floppy's letter.
    CLogicalDisk* volume = Find<CLogicalDisk>(image);
    ExpectVolumeAsToolsSay(volume, image, 0, 1474560, Dir() + QStringLiteral("/copy.img"));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->GetShortName(), letter);
    EXPECT_EQ(Value(volume->Lines(), 1770), QStringLiteral("FAT12    [FAT]"));
    EXPECT_EQ(volume->GetFileSystemKind(), DiskTexts::kKindFat12);
}

TEST_F(DiskImageTest, PathThatCannotBeOpenedIsReportedAndTheOthersAttached)
{
    const QString image = MakeFixture(QStringLiteral("make-floppy.sh"), {Dir()});
    const QString missing = Dir() + QStringLiteral("/missing.img");
    const std::vector<std::string> failures = CDriveMap::Attach({missing.toStdString(), image.toStdString()});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], missing.toStdString() + ": No such file or directory");
    MakeDisks();
    EXPECT_NE(Find<CPhysicalDisk>(image), nullptr);
}

TEST_F(DiskImageTest, StatusReportListsPresentDrivesPhysicalFirst)
{
    const QString image = MakeFixture(QStringLiteral("make-partitioned.sh"), {Dir(), QStringLiteral("gpt")});
    ASSERT_TRUE(CDriveMap::Attach({image.toStdString()}).empty());
    MakeDisks();

    QString expected;
    for (CGenericDisk* disk : m_order) {
        if (!disk->m_bPresent)
            continue;
        CExtString title;
        expected += QStringLiteral("-----\n") + disk->GetTitle(title) + QLatin1Char('\n');
    }
    const QString report = StatusReportText(m_order, QStringLiteral("\n"));
    EXPECT_FALSE(report.contains(QLatin1Char('\r')));
    // Each block is "-----", the title, its tab-separated lines and an empty line.
    QString skeleton;
    for (const QString& block : report.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
        skeleton += block.section(QLatin1Char('\n'), 0, 1) + QLatin1Char('\n');
    EXPECT_EQ(skeleton, expected);

    CPhysicalDisk* disk = Find<CPhysicalDisk>(image);
    ASSERT_NE(disk, nullptr);
    CExtString title;
    EXPECT_TRUE(report.contains(QStringLiteral("-----\n") + disk->GetTitle(title) + QStringLiteral("\n")));
    // A GPT basic data partition gets the MBR type of its file system.
    EXPECT_TRUE(report.contains(QStringLiteral("\tPartition type      \tInst. FS [NTFS]\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("\tPartition label     \tFIXFAT\n")));
    EXPECT_LT(report.indexOf(disk->GetTitle(title)), report.indexOf(QStringLiteral("FIXNTFS")));
}

TEST_F(DiskImageTest, MainWindowEnablesTheSelectorsOfPresentDrivesAndF5FollowsDetaching)
{
    const QString image = MakeFixture(QStringLiteral("make-partitioned.sh"), {Dir(), QStringLiteral("mbr")});
    ASSERT_TRUE(CDriveMap::Attach({image.toStdString()}).empty());
    // The main window keeps its position in the settings of this test's folder.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", Dir().toLocal8Bit());
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(WaitForExamination(window.m_pRefresh.get()));

    m_order = window.m_AllDisks;
    ASSERT_EQ(m_order.size(), 36u);
    for (CGenericDisk* drive : m_order) {
        ASSERT_NE(drive, nullptr);
        ASSERT_NE(drive->m_pButton, nullptr);
        EXPECT_EQ(drive->m_pButton->isEnabled(), drive->m_bPresent) << drive->m_nID;
    }
    const auto findDrive = [&](std::uint64_t firstByte, bool physical) -> CGenericDisk* {
        for (CGenericDisk* drive : m_order)
            if (drive->m_bPresent && (dynamic_cast<CPhysicalDisk*>(drive) != nullptr) == physical &&
                drive->GetSource().path == image.toStdString() && drive->GetSource().firstByte == firstByte)
                return drive;
        return nullptr;
    };
    std::vector<CGenericDisk*> imageDrives{findDrive(0, true)};
    for (const LayoutEntry& entry : ReadLayout(Dir() + QStringLiteral("/layout.txt")))
        imageDrives.push_back(findDrive(entry.start * 512, false));
    ASSERT_EQ(imageDrives.size(), 3u);
    for (CGenericDisk* drive : imageDrives) {
        ASSERT_NE(drive, nullptr);
        EXPECT_TRUE(drive->m_pButton->isEnabled());
    }
    // Physical selectors carry their short name in red, lettered ones their letter in black.
    EXPECT_EQ(imageDrives[0]->m_pButton->m_label, imageDrives[0]->GetShortName());
    EXPECT_EQ(imageDrives[0]->m_pButton->m_crLabel, QColor(255, 64, 64));
    EXPECT_EQ(imageDrives[1]->m_pButton->m_label, imageDrives[1]->GetShortName());
    EXPECT_EQ(imageDrives[1]->m_pButton->m_crLabel, QColor(Qt::black));

    CDriveMap::DetachAll();
    QTest::keyClick(&window, Qt::Key_F5);
    ASSERT_TRUE(WaitForExamination(window.m_pRefresh.get()));
    // The positions the image had are empty again, or taken by the machine's own drives.
    for (CGenericDisk* drive : imageDrives) {
        EXPECT_NE(drive->GetSource().path, image.toStdString()) << drive->m_nID;
        EXPECT_EQ(drive->m_pButton->isEnabled(), drive->m_bPresent) << drive->m_nID;
    }
    auto* refresh = CTemplateDialog::Control<QAbstractButton>(&window, IDC_REFRESH);
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->isEnabled());

    // Attached again, a click on the refresh selector brings them back.
    ASSERT_TRUE(CDriveMap::Attach({image.toStdString()}).empty());
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(WaitForExamination(window.m_pRefresh.get()));
    for (CGenericDisk* drive : imageDrives)
        EXPECT_TRUE(drive->m_pButton->isEnabled()) << drive->m_nID;

    window.DestroyWindow();
    m_order.clear();
    qputenv("XDG_CONFIG_HOME", configHome);
}

namespace {

// Answers every message box that comes up with OK, and keeps the texts they showed.
class CBoxAnswerer
{
public:
    CBoxAnswerer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_texts << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_timer.start(20);
    }
    const QStringList& Texts() const { return m_texts; }

private:
    QTimer m_timer;
    QStringList m_texts;
};

}  // namespace

// Letters C to Z hold 24 bare volumes: the 25th named gets no position, and the window says so.
TEST_F(DiskImageTest, MainWindowTellsWhichImagesGotNoPosition)
{
    std::vector<std::string> paths;
    for (int n = 0; n < 25; ++n) {
        const QString path = Dir() + QStringLiteral("/bare%1.img").arg(n);
        QFile bare(path);
        ASSERT_TRUE(bare.open(QIODevice::WriteOnly) && bare.resize(65536));
        paths.push_back(path.toStdString());
    }
    ASSERT_TRUE(CDriveMap::Attach(paths).empty());
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", Dir().toLocal8Bit());

    CBoxAnswerer answerer;
    const QStringList& boxes = answerer.Texts();
    testing::internal::CaptureStderr();
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    window.show();
    ASSERT_TRUE(WaitForExamination(window.m_pRefresh.get()));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 10000);
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(boxes[0], QStringLiteral("These paths got no drive position:\n%1/bare24.img").arg(Dir()));
    EXPECT_TRUE(errors.split(QLatin1Char('\n')).contains(QStringLiteral("sectorix: %1/bare24.img: no drive position left").arg(Dir())))
        << errors.toStdString();

    // A refresh does not ask again.
    QTest::keyClick(&window, Qt::Key_F5);
    ASSERT_TRUE(WaitForExamination(window.m_pRefresh.get()));
    QTest::qWait(100);
    EXPECT_EQ(boxes.size(), 1);
    window.DestroyWindow();
    qputenv("XDG_CONFIG_HOME", configHome);
}

// What a file manager drops: a text/uri-list, sent to the main window as a drag and a drop.
bool DropUrls(QWidget* window, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

// A partitioned image dropped on the window becomes hard disk 0 with its partitions C and D,
// as on the command line; a missing file and a remote address are refused in one box, and a
// later drop that finds no letter left is told as the start tells it.
TEST_F(DiskImageTest, DroppedImagesAreAttachedAndRefusedPathsReported)
{
    const CMachineWithoutDrives machine;
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", Dir().toLocal8Bit());
    CBoxAnswerer answerer;
    const QStringList& boxes = answerer.Texts();
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    window.show();
    ASSERT_TRUE(WaitForExamination(window.m_pRefresh.get()));
    ASSERT_FALSE(window.m_pPhysical[2]->m_bPresent);

    const QString image = MakeFixture(QStringLiteral("make-partitioned.sh"), {Dir(), QStringLiteral("mbr")});
    const std::vector<LayoutEntry> layout = ReadLayout(Dir() + QStringLiteral("/layout.txt"));
    ASSERT_EQ(layout.size(), 2u);
    const QString missing = Dir() + QStringLiteral("/missing.img");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(DropUrls(&window, {QUrl(QStringLiteral("https://example.org/disk.img")), QUrl::fromLocalFile(image),
                                   QUrl::fromLocalFile(missing)}));
    QTRY_VERIFY_WITH_TIMEOUT(window.m_pPhysical[2]->m_bPresent, 10000);
    ASSERT_TRUE(WaitForExamination(window.m_pRefresh.get()));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 10000);
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(boxes[0], QStringLiteral("These paths cannot be attached:\n"
                                       "https://example.org/disk.img: not a local file\n"
                                       "%1: No such file or directory").arg(missing));
    EXPECT_TRUE(errors.contains(QStringLiteral("sectorix: %1: No such file or directory").arg(missing)))
        << errors.toStdString();

    CPhysicalDisk* disk = window.m_pPhysical[2];
    EXPECT_EQ(disk->GetSource().path, image.toStdString());
    EXPECT_TRUE(disk->m_pButton->isEnabled());
    for (int n = 0; n < 2; ++n) {
        CLogicalDisk* letter = window.m_pLogical[2 + n];
        EXPECT_TRUE(letter->m_bPresent) << n;
        EXPECT_TRUE(letter->m_pButton->isEnabled()) << n;
        EXPECT_EQ(letter->GetSource().path, image.toStdString()) << n;
        EXPECT_EQ(letter->GetSource().firstByte, layout[n].start * 512) << n;
    }

    // Letters E to Z take 22 bare volumes: the 23rd dropped gets no position.
    QList<QUrl> bare;
    for (int n = 0; n < 23; ++n) {
        const QString path = Dir() + QStringLiteral("/bare%1.img").arg(n);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(65536));
        bare.append(QUrl::fromLocalFile(path));
    }
    ASSERT_TRUE(DropUrls(&window, bare));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 10000);
    EXPECT_EQ(boxes[1], QStringLiteral("These paths got no drive position:\n%1/bare22.img").arg(Dir()));
    ASSERT_TRUE(WaitForExamination(window.m_pRefresh.get()));
    EXPECT_EQ(window.m_pLogical[25]->GetSource().path, (Dir() + QStringLiteral("/bare21.img")).toStdString());
    EXPECT_TRUE(window.m_pLogical[25]->m_pButton->isEnabled());
    EXPECT_TRUE(window.m_pPhysical[2]->m_bPresent);
    window.DestroyWindow();
    qputenv("XDG_CONFIG_HOME", configHome);
}

TEST_F(DiskImageTest, ExecuteOpensTheSectorViewWhileTheSelectorWaits)
{
    const QString image = MakeFixture(QStringLiteral("make-floppy.sh"), {Dir()});
    ASSERT_TRUE(CDriveMap::Attach({image.toStdString()}).empty());
    QWidget window;
    ASSERT_TRUE(CTemplateDialog::Build(&window, QStringLiteral("Main")));
    MakeDisks(&window);
    CPhysicalDisk* floppy = Find<CPhysicalDisk>(image);
    ASSERT_NE(floppy, nullptr);

    EXPECT_EQ(floppy->Execute(), 0);
    ASSERT_NE(floppy->m_pView, nullptr);
    EXPECT_FALSE(floppy->m_pButton->isEnabled());
    // Closing the window gives the selector back.
    delete floppy->m_pView;
    EXPECT_EQ(floppy->m_pView, nullptr);
    EXPECT_TRUE(floppy->m_pButton->isEnabled());

    // A refresh sets the selector from the drive's presence, also while its window is open;
    // pressing it then brings that window forward instead of opening a second one.
    EXPECT_EQ(floppy->Execute(), 0);
    CViewDisk* view = CViewDisk::Of(floppy);
    floppy->Refresh();
    EXPECT_TRUE(floppy->m_pButton->isEnabled());
    EXPECT_EQ(floppy->Execute(), 0);
    EXPECT_EQ(CViewDisk::Of(floppy), view);
    EXPECT_EQ(window.findChildren<CViewDisk*>().size(), 1);
    EXPECT_FALSE(floppy->m_pButton->isEnabled());
    // Deleting the drives closes the window that is still open.
    m_disks.clear();
    m_order.clear();

    // A drive without sectors opens nothing and keeps its selector as it was.
    const CMachineWithoutDrives noDrives;
    QWidget otherWindow;
    ASSERT_TRUE(CTemplateDialog::Build(&otherWindow, QStringLiteral("Main")));
    CLogicalDisk none(25, &otherWindow);
    ASSERT_EQ(none.GetTotalSectors(), 0u);
    ASSERT_NE(none.m_pButton, nullptr);
    const bool enabled = none.m_pButton->isEnabled();
    EXPECT_EQ(none.Execute(), 1);
    EXPECT_EQ(none.m_pView, nullptr);
    EXPECT_EQ(none.m_pButton->isEnabled(), enabled);
}

TEST_F(DiskImageTest, PrintItemDrawsTheLinesThatItMeasures)
{
    const QString image = MakeFixture(QStringLiteral("make-floppy.sh"), {Dir()});
    ASSERT_TRUE(CDriveMap::Attach({image.toStdString()}).empty());
    MakeDisks();
    CLogicalDisk* volume = Find<CLogicalDisk>(image);
    ASSERT_NE(volume, nullptr);

    QFont labelFont;
    labelFont.setPixelSize(22);
    QFont valueFont;
    valueFont.setPixelSize(22);
    valueFont.setItalic(true);
    QImage page(2000, 1000, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    int first = 0;
    int last = 0;

    const QImage blank = page.copy();
    QPoint measured(30, 40);
    const QSize size = volume->PrintItem(&painter, &measured, &labelFont, &valueFont, first, last, false);
    EXPECT_EQ(page, blank);
    QPoint drawn(30, 40);
    EXPECT_EQ(volume->PrintItem(&painter, &drawn, &labelFont, &valueFont, first, last, true), size);
    painter.end();

    // Fourteen lines, each as high as the taller of its two texts.
    EXPECT_EQ(size.height(), 14 * std::max(QFontMetrics(labelFont).height(), QFontMetrics(valueFont).height()));
    EXPECT_EQ(measured, QPoint(30, 40 + size.height()));
    EXPECT_EQ(drawn, measured);
    // The ink lies in the measured area (give or take the glyphs' overhang).
    QRect inked;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (page.pixelColor(x, y) != QColor(Qt::white))
                inked |= QRect(x, y, 1, 1);
    EXPECT_FALSE(inked.isEmpty());
    EXPECT_TRUE(QRect(30, 40, size.width(), size.height()).adjusted(-3, 0, 3, 0).contains(inked))
        << inked.x() << "," << inked.y() << " " << inked.width() << "x" << inked.height();

    // An absent drive has no body.
    const CMachineWithoutDrives noDrives;
    CLogicalDisk absent(25, nullptr);
    ASSERT_FALSE(absent.m_bPresent);
    QPoint at(0, 0);
    QImage other(10, 10, QImage::Format_RGB32);
    QPainter otherPainter(&other);
    EXPECT_EQ(absent.PrintItem(&otherPainter, &at, &labelFont, &valueFont, first, last, true), QSize(0, 0));
}

// --- loop devices (root) ---------------------------------------------------------------

class LoopDeviceTest : public DiskImageTest
{
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> reason = LoopDevice::Unavailable())
            GTEST_SKIP() << "Loop device tests skipped: " << *reason;
        DiskImageTest::SetUp();
    }

    // A loop device over a partitioned image; its drives are examined once attached.
    void CheckLoopDevice(const QString& table, int sectorSize, std::uint64_t cylinders, const QStringList& typeTexts)
    {
        const QString image =
            MakeFixture(QStringLiteral("make-partitioned.sh"), {Dir(), table, QString::number(sectorSize)});
        const std::vector<LayoutEntry> layout = ReadLayout(Dir() + QStringLiteral("/layout.txt"));
        ASSERT_EQ(layout.size(), 2u);
        LoopDevice loop(image, sectorSize);
        ASSERT_TRUE(loop.Error().empty()) << loop.Error();
        // Named as the user names it, so that it gets a position whatever the machine has.
        ASSERT_TRUE(CDriveMap::Attach({loop.Device().toStdString()}).empty());
        MakeDisks();

        CPhysicalDisk* disk = Find<CPhysicalDisk>(loop.Device());
        ASSERT_NE(disk, nullptr) << loop.Device().toStdString();
        EXPECT_EQ(disk->GetBytesPerSector(), static_cast<std::uint32_t>(sectorSize));
        EXPECT_EQ(disk->GetDevicePath(), loop.Device());
        // Cylinders of 1 MiB whatever the sector size.
        EXPECT_EQ(disk->GetTracksPerCylinder(), 64u);
        EXPECT_EQ(disk->GetSectorsPerTrack(), 32u * 512 / sectorSize);
        EXPECT_EQ(disk->GetCylinders(), cylinders);
        for (const LayoutEntry& entry : layout) {
            SCOPED_TRACE(entry.number);
            const std::uint64_t lengthBytes = entry.count * static_cast<std::uint64_t>(sectorSize);
            CLogicalDisk* volume = Find<CLogicalDisk>(loop.Partition(entry.number));
            ExpectVolumeAsToolsSay(volume, loop.Partition(entry.number), 0, lengthBytes,
                                   Dir() + QStringLiteral("/volume%1.img").arg(entry.number));
            ASSERT_NE(volume, nullptr);
            EXPECT_EQ(volume->GetBytesPerSector(), static_cast<std::uint32_t>(sectorSize));
            EXPECT_EQ(volume->GetTotalSectors(), entry.count);
            EXPECT_EQ(Value(volume->Lines(), 1770), typeTexts[entry.number - 1]);
            EXPECT_EQ(Value(volume->Lines(), 1771), QStringLiteral("Fixed"));
        }

        // Once the loop device is gone, a refresh disables its drives; unless another program
        // takes the freed name meanwhile, which makes them rightly present again.
        std::vector<CGenericDisk*> loopDrives{disk, Find<CLogicalDisk>(loop.Partition(1)),
                                              Find<CLogicalDisk>(loop.Partition(2))};
        const std::string device = loop.Device().toStdString();
        loop.Detach();
        const Fixtures::CFreedLoopName freed(device.substr(device.rfind('/') + 1));
        CRefreshDisk refresh(nullptr, m_order.data(), static_cast<int>(m_order.size()), 0);
        refresh.Execute();
        ASSERT_TRUE(WaitForExamination(&refresh));
        if (!freed.StillFree())
            return;
        for (CGenericDisk* drive : loopDrives) {
            ASSERT_NE(drive, nullptr);
            const std::string path = drive->GetSource().path;
            EXPECT_TRUE(!drive->m_bPresent || path.rfind(device, 0) != 0) << path;
        }
    }
};

TEST_F(LoopDeviceTest, MbrPartitionsHaveTheirTypeNames)
{
    // 18 MiB in cylinders of 64 heads and 32 sectors of 512 bytes.
    CheckLoopDevice(QStringLiteral("mbr"), 512, 18, {QStringLiteral("Inst. FS [NTFS]"), QStringLiteral("Huge     [FAT]")});
}

TEST_F(LoopDeviceTest, GptBasicDataPartitionsGetTheMbrTypesOfTheirFileSystems)
{
    CheckLoopDevice(QStringLiteral("gpt"), 512, 18, {QStringLiteral("Inst. FS [NTFS]"), QStringLiteral("Huge     [FAT]")});
}

TEST_F(LoopDeviceTest, SectorsOf4096Bytes)
{
    // 18 MiB in cylinders of 1 MiB, as with 512-byte sectors.
    CheckLoopDevice(QStringLiteral("mbr"), 4096, 18, {QStringLiteral("Inst. FS [NTFS]"), QStringLiteral("FAT12    [FAT]")});
}

// A 9 MiB loop device of 4096-byte sectors: its title is its size, never the 16 MiB of two
// rounded-up 8 MiB cylinders.
TEST_F(LoopDeviceTest, CapacityComesFromTheRealSize)
{
    const QString image = Dir() + QStringLiteral("/nine.img");
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(9 << 20));
    file.close();
    LoopDevice loop(image, 4096);
    ASSERT_FALSE(loop.Device().isEmpty()) << loop.Error();  // no table: partx has nothing to add
    ASSERT_TRUE(CDriveMap::Attach({loop.Device().toStdString()}).empty());
    MakeDisks();
    CPhysicalDisk* disk = Find<CPhysicalDisk>(loop.Device());
    ASSERT_NE(disk, nullptr);
    CExtString title;
    EXPECT_EQ(disk->GetTitle(title), QStringLiteral("Disk%1 -    9Mo").arg(disk->GetShortName()));
    EXPECT_EQ(disk->GetCylinders(), 9u);
    EXPECT_EQ(disk->GetTotalSectors() * disk->GetBytesPerSector(), std::uint64_t{9} << 20);
}
