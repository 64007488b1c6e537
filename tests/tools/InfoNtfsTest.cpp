// The record information dialog and its action, in real widgets, as the user reaches them:
// a sector view window on an image file holding records of an mkntfs volume (records/), the
// action following the sector shown and reading its record on its worker.
#include "base/Resources.h"
#include "base/TemplateDialog.h"
#include "base/UniList.h"
#include "platform/SectorDevice.h"
#include "support/DiskFixtures.h"
#include "support/LanguageGuard.h"
#include "support/MessageCapture.h"
#include "support/NbdDevice.h"
#include "tools/ntfs/InfoNtfs.h"
#include "tools/NtfsTestRecords.h"
#include "tools/ViewToolSet.h"
#include "view/ViewDisk.h"
#include "view/ViewDiskSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace NtfsTestRecords;

namespace {

constexpr std::uint64_t kFileSector = 100;
constexpr std::uint64_t kIndexSector = 120;
constexpr std::uint64_t kTornSector = 140;
constexpr std::uint64_t kNoRecordSector = 150;
constexpr std::uint64_t kMarkupSector = 160;
constexpr std::uint64_t kImageSectors = 200;

// file-long-and-dos-name.bin: the $STANDARD_INFORMATION value at 0x50, the DOS name's
// $FILE_NAME value at 0x148 (its times from 0x150).
constexpr std::size_t kHeaderTimes = 0x50;
constexpr std::size_t kDosNameTimes = 0x150;

class InfoNtfsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CResources::SetLanguage(Language::English);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(m_dir.isValid());
        m_image = m_dir.filePath(QStringLiteral("records.img")).toStdString();

        // The long and DOS names' record, with four different times in the header and in
        // the DOS name, so that each field shows which one it took.
        Bytes file = Read("file-long-and-dos-name.bin");
        const char* header[] = {"2001-01-02 03:04:05", "2002-02-03 04:05:06", "2003-03-04 05:06:07",
                                "2004-04-05 06:07:08"};
        const char* dosName[] = {"2011-11-12 13:14:15", "2012-12-13 14:15:16", "2013-01-14 15:16:17",
                                 "2014-02-15 16:17:18"};
        for (std::size_t k = 0; k < 4; ++k) {
            Put64(file, kHeaderTimes + 8 * k, FileTimeFromDate(header[k]));
            Put64(file, kDosNameTimes + 8 * k, FileTimeFromDate(dosName[k]));
        }
        PlaceRecord(m_image, file, kFileSector);
        PlaceRecord(m_image, Read("indx-small.bin"), kIndexSector);
        Bytes torn = Read("file-two-hard-links.bin");
        torn[0x3FE] ^= 0xFF;
        PlaceRecord(m_image, torn, kTornSector);
        Bytes notRecord = Read("file-mft.bin");
        Put16(notRecord, 6, 1);
        PlaceRecord(m_image, notRecord, kNoRecordSector);
        PlaceRecord(m_image, Read("file-markup-name.bin"), kMarkupSector);
        PlaceRecord(m_image, Bytes(512, 0), kImageSectors - 1);
    }

    void TearDown() override
    {
        delete m_view.data();
        m_disk.reset();
        QLocale::setDefault(QLocale::system());
    }

    // Opens the window on `path`, of `sectors` sectors, with the tools the program registers.
    void OpenView(const std::string& path, std::uint64_t sectors)
    {
        RegisterViewTools();
        CViewDisk::InstallViewFactory();
        CTestDisk::Description description;
        description.source.path = path;
        description.geometry = CSectorGeometry{sectors, 0, 0};
        description.shortName = QStringLiteral("C");
        m_disk = std::make_unique<CTestDisk>(&m_main, description);
        m_view = new CViewDisk(&m_main, m_disk.get());
        m_disk->m_pView = m_view;
        ASSERT_TRUE(m_view->IsOpen());
        ASSERT_TRUE(WaitForView(m_view));
    }

    // Shows `sector` in the window (opened on the image first) and waits for the record
    // action to have read the record that begins there; null when none came.
    const CNtfsRecord* Load(std::uint64_t sector)
    {
        if (!m_view) {
            OpenView(m_image, kImageSectors);
            if (HasFatalFailure())
                return nullptr;
        }
        auto* record = dynamic_cast<CNtfsRecord*>(m_view->ToolAction(CViewDisk::kInfoSelector));
        if (!record)
            return nullptr;
        m_view->GoToSector(sector);
        m_view->ReadSector(0, 0);
        const bool read =
            QTest::qWaitFor([&] { return record->Sector() == sector && record->HasRecord(); }, 10000);
        return read ? record : nullptr;
    }

    static QStringList Texts(const std::array<QLineEdit*, 4>& fields)
    {
        QStringList texts;
        for (const QLineEdit* field : fields)
            texts << (field ? field->text() : QStringLiteral("missing"));
        return texts;
    }

    static QStringList Rows(const CInfoNtfs& dialog)
    {
        QStringList rows;
        for (int i = 0; dialog.m_pNames && i < dialog.m_pNames->count(); ++i)
            rows << dialog.m_pNames->item(i)->text();
        return rows;
    }

    static QString Text(const QWidget* window, int id)
    {
        const auto* label = CTemplateDialog::Control<QLabel>(window, id);
        return label ? label->text() : QStringLiteral("missing");
    }

    QTemporaryDir m_dir;
    std::string m_image;
    CMainWindowDouble m_main;
    std::unique_ptr<CTestDisk> m_disk;
    QPointer<CViewDisk> m_view;
};

TEST_F(InfoNtfsTest, EachRowShowsItsNamesTimesUnderTheRightLabels)
{
    const CNtfsRecord* record = Load(kFileSector);
    ASSERT_TRUE(record);
    CInfoNtfs dialog(nullptr, *record);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Information"));
    EXPECT_EQ(Rows(dialog), (QStringList{QStringLiteral("A long file name for the record reader.txt"),
                                         QStringLiteral("ALONGF~1.TXT")}));
    EXPECT_EQ(Text(&dialog, CInfoNtfs::kSectors), QStringLiteral("100 - 101"));
    EXPECT_FALSE(CTemplateDialog::Control(&dialog, CInfoNtfs::kWarning)->isVisibleTo(&dialog));
    // Creation, Access (read), Modification (altered), then the record changed time.
    EXPECT_EQ(Texts(dialog.m_headerTimes),
              (QStringList{"1/2/2001 03:04:05", "4/5/2004 06:07:08", "2/3/2002 04:05:06", "3/4/2003 05:06:07"}));
    // Screen readers hear each field by its column and row.
    EXPECT_EQ(dialog.m_headerTimes[1]->accessibleName(), QStringLiteral("Header Access"));
    EXPECT_EQ(dialog.m_entryTimes[3]->accessibleName(), QStringLiteral("Attribut Unknown !!"));
    dialog.show();
    QTest::keyClick(dialog.m_pNames, Qt::Key_Down);
    EXPECT_EQ(dialog.m_pNames->currentRow(), 1);
    EXPECT_EQ(Texts(dialog.m_entryTimes),
              (QStringList{"11/12/2011 13:14:15", "2/15/2014 16:17:18", "12/13/2012 14:15:16", "1/14/2013 15:16:17"}));
    EXPECT_EQ(Texts(dialog.m_headerTimes)[0], QStringLiteral("1/2/2001 03:04:05"));
}

TEST_F(InfoNtfsTest, IndexRecordHasNoHeaderTimesAndARowPerEntry)
{
    const CLanguageGuard french(Language::French);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const CNtfsRecord* record = Load(kIndexSector);
    ASSERT_TRUE(record);
    CInfoNtfs dialog(nullptr, *record);
    EXPECT_EQ(Rows(dialog).size(), 30);
    EXPECT_EQ(Rows(dialog).front(), QStringLiteral("s01.txt"));
    EXPECT_EQ(Texts(dialog.m_headerTimes), QStringList(4, QStringLiteral("Inexistant")));
    EXPECT_TRUE(Texts(dialog.m_entryTimes)[0].contains(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} "))));
    EXPECT_EQ(Text(&dialog, CInfoNtfs::kSectors), QStringLiteral("120 - 127"));
    const auto* quit = CTemplateDialog::Control<QPushButton>(&dialog, CInfoNtfs::kQuit);
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->text(), QStringLiteral("&Quitter"));
}

TEST_F(InfoNtfsTest, TornRecordIsShownWithAWarning)
{
    const CNtfsRecord* record = Load(kTornSector);
    ASSERT_TRUE(record);
    CInfoNtfs dialog(nullptr, *record);
    EXPECT_EQ(Rows(dialog), (QStringList{QStringLiteral("link two.txt"), QStringLiteral("link one.txt")}));
    EXPECT_TRUE(CTemplateDialog::Control(&dialog, CInfoNtfs::kWarning)->isVisibleTo(&dialog));
    EXPECT_EQ(Text(&dialog, CInfoNtfs::kWarning), CExtString(2813));
}

TEST_F(InfoNtfsTest, TheViewsSelectorAndLabelFollowTheSectorShown)
{
    OpenView(m_image, kImageSectors);
    ASSERT_FALSE(HasFatalFailure());
    CViewDisk* view = m_view;
    CGenericClass* action = view->ToolAction(CViewDisk::kInfoSelector);
    ASSERT_TRUE(action && action->m_pButton);
    auto* label = CTemplateDialog::Control<QLabel>(view, CViewDisk::kRecordName);
    ASSERT_TRUE(label);

    QSignalSpy shown(view, &CViewDisk::sectorShown);
    const auto show = [&](std::uint64_t sector) {
        shown.clear();
        view->GoToSector(sector);
        view->ReadSector(0, 0);
        if (shown.isEmpty())
            shown.wait(5000);
    };
    struct Expected
    {
        std::uint64_t sector;
        bool enabled;
        QString name;
    };
    const Expected steps[] = {
        {kFileSector, true, QStringLiteral("A long file name for the record reader.txt")},
        {kFileSector + 1, false, QString()},
        {kIndexSector, true, QString()},  // an index record's first entry names a child
        {kNoRecordSector, false, QString()},
        {kMarkupSector, true, QStringLiteral("<b>not bold<")},
        {kTornSector, true, QStringLiteral("link two.txt")},
    };
    // A record is read on a thread of its own: its name and the selector follow shortly.
    for (const Expected& step : steps) {
        SCOPED_TRACE(step.sector);
        show(step.sector);
        const bool settled = QTest::qWaitFor(
            [&] { return action->m_pButton->isEnabled() == step.enabled && label->text() == step.name; }, 5000);
        EXPECT_TRUE(settled);
        EXPECT_EQ(action->m_pButton->isEnabled(), step.enabled);
        EXPECT_EQ(label->text(), step.name);
    }
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // Pressing the selector shows the record of the sector shown, then enables it again.
    show(kFileSector);
    ASSERT_TRUE(QTest::qWaitFor([&] { return action->m_pButton->isEnabled(); }, 5000));
    QStringList rowsSeen;
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<CInfoNtfs*>(QApplication::activeModalWidget())) {
            rowsSeen = Rows(*dialog);
            dialog->accept();
        }
    });
    action->Execute();
    EXPECT_EQ(rowsSeen.size(), 2);
    EXPECT_TRUE(action->m_pButton->isEnabled());
}

// The action opens the drive with a handle of its own at its first record read: a drive
// that no longer opens then (the image removed while the window reads through its own
// handle) gives no record, and the failure is logged once with the path and the errno.
TEST_F(InfoNtfsTest, ADriveTheRecordReaderCannotOpenIsLoggedOnceAndGivesNoRecord)
{
    OpenView(m_image, kImageSectors);
    ASSERT_FALSE(HasFatalFailure());
    auto* record = dynamic_cast<CNtfsRecord*>(m_view->ToolAction(CViewDisk::kInfoSelector));
    ASSERT_TRUE(record);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(m_image)));
    const CMessageCapture log;
    QSignalSpy shown(m_view.data(), &CViewDisk::sectorShown);
    for (const std::uint64_t sector : {kFileSector, kIndexSector}) {
        shown.clear();
        m_view->GoToSector(sector);
        m_view->ReadSector(0, 0);
        ASSERT_TRUE(shown.wait(5000));
        ASSERT_TRUE(shown.at(0).at(0).toBool()) << "the window still reads the sector";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !log.Texts("sectorix.tools").isEmpty(); }, 5000));
    }
    QTest::qWait(200);
    EXPECT_EQ(log.Texts("sectorix.tools"),
              QStringList{QStringLiteral("cannot open %1: No such file or directory (errno 2)")
                              .arg(QString::fromStdString(m_image))});
    EXPECT_FALSE(record->HasRecord());
    EXPECT_FALSE(record->m_pButton->isEnabled());
}

// The 512-byte sector that begins the FILE record named `name` in the volume `image`, found
// with the record loader the action uses.
std::optional<std::uint64_t> SectorOfRecordNamed(const std::string& image, const std::u16string& name)
{
    QFile file(QString::fromStdString(image));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    COpenResult opened = CSectorDevice::Open(CDriveSource{image}, DeviceAccess::Read);
    if (!opened)
        return std::nullopt;
    for (qsizetype offset = 0; offset + 4 <= bytes.size(); offset += 512) {
        if (bytes.mid(offset, 4) != "FILE")
            continue;
        const std::uint64_t sector = static_cast<std::uint64_t>(offset / 512);
        const Ntfs::CRecordLoad load = Ntfs::LoadRecord(**opened, 512, sector);
        for (const CNtfsEntry& entry : load.info.entries)
            if (entry.name == name)
                return sector;
    }
    return std::nullopt;
}

// A name of 75 letters, wider than the list, and its DOS name, in a record of a volume that
// mkntfs made and ntfs-3g filled: the list shows a whole row, as the template's one-row list
// box does, each name readable in it, the horizontal scroll bar below the row instead of over
// it, and the controls under the list moved down to make room, in both languages' templates.
TEST_F(InfoNtfsTest, EveryNameOfTheVolumesRecordShowsWholeInTheOneRowList)
{
    if (const auto why = DiskFixtures::LoopDevice::Unavailable())
        GTEST_SKIP() << *why << " (the fixture mounts its volume through ntfs-3g)";
    const QString volume = DiskFixtures::MakeFixture(QStringLiteral("make-ntfs-files.sh"), {m_dir.path()});
    ASSERT_FALSE(volume.isEmpty());
    const QString wide = QStringLiteral("A document name of seventy-five letters, much wider than the names list.doc");
    ASSERT_EQ(wide.size(), 75);
    const std::optional<std::uint64_t> sector = SectorOfRecordNamed(volume.toStdString(), wide.toStdU16String());
    ASSERT_TRUE(sector);
    OpenView(volume.toStdString(), static_cast<std::uint64_t>(QFileInfo(volume).size() / 512));
    ASSERT_FALSE(HasFatalFailure());
    const CNtfsRecord* record = Load(*sector);
    ASSERT_TRUE(record);
    ASSERT_GT(record->EntryCount(), 0u);

    for (const Language language : {Language::English, Language::French}) {
        SCOPED_TRACE(language == Language::French ? "French" : "English");
        const CLanguageGuard guard(language);
        CInfoNtfs dialog(nullptr, *record);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        CUniList* list = dialog.m_pNames;
        ASSERT_TRUE(list);
        // ntfs-3g stores the two names in either order.
        QStringList rows = Rows(dialog);
        rows.sort();
        EXPECT_EQ(rows, (QStringList{wide, QStringLiteral("LONGFI~1.DOC")}));

        const QRect viewport = list->viewport()->geometry();
        for (int row = 0; row < list->count(); ++row) {
            list->setCurrentRow(row);
            list->scrollToItem(list->item(row));
            const QRect shown = list->visualItemRect(list->item(row));
            EXPECT_GE(shown.top(), 0) << "row " << row;
            EXPECT_LE(shown.bottom(), viewport.height() - 1) << "row " << row << " is cut off";
            EXPECT_EQ(list->indexAt(QPoint(2, viewport.height() / 2)).row(), row);
        }
        QScrollBar* bar = list->horizontalScrollBar();
        ASSERT_TRUE(bar->isVisible()) << "the long name is wider than the list";
        EXPECT_GE(bar->mapTo(list, QPoint(0, 0)).y(), viewport.bottom() + 1) << "the scroll bar covers the row";
        // The scroll bar reaches the end of the long name.
        EXPECT_GE(bar->maximum() + viewport.width(), list->fontMetrics().horizontalAdvance(wide));

        for (QWidget* control : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control == list || !control->isVisible())
                continue;
            EXPECT_FALSE(control->geometry().intersects(list->geometry()))
                << control->metaObject()->className() << " " << control->accessibleName().toStdString();
            EXPECT_TRUE(dialog.rect().contains(control->geometry())) << control->accessibleName().toStdString();
        }
    }
}

TEST_F(InfoNtfsTest, ASlowRecordReadNeverHoldsTheWindow)
{
    if (!Fixtures::IsRoot())
        GTEST_SKIP() << "needs root";
    if (const auto why = Fixtures::CNbdDevice::Unavailable(false))
        GTEST_SKIP() << *why;
    // The image seen through nbdkit with every read slowed down by a second.
    Fixtures::CNbdDevice::Setup setup;
    setup.filters = {"delay"};
    setup.parameters = {m_image, "rdelay=1"};
    std::string why;
    const auto slow = Fixtures::CNbdDevice::Start(m_dir.path().toStdString(), setup, &why);
    ASSERT_TRUE(slow) << why;

    RegisterViewTools();
    CViewDisk::InstallViewFactory();
    CMainWindowDouble main;
    CTestDisk::Description description;
    description.source.path = slow->FilePath();
    description.geometry = CSectorGeometry{kImageSectors, 0, 0};
    CTestDisk disk(&main, description);
    auto* view = new CViewDisk(&main, &disk);
    disk.m_pView = view;
    ASSERT_TRUE(view->IsOpen());
    CGenericClass* action = view->ToolAction(CViewDisk::kInfoSelector);
    auto* label = CTemplateDialog::Control<QLabel>(view, CViewDisk::kRecordName);
    ASSERT_TRUE(action && label);
    QSignalSpy shown(view, &CViewDisk::sectorShown);
    ASSERT_TRUE(shown.wait(10000));

    shown.clear();
    view->GoToSector(kFileSector);
    view->ReadSector(0, 0);
    ASSERT_TRUE(shown.wait(10000));
    // The record's read takes a second; the event loop goes on meanwhile.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !label->text().isEmpty(); }, 10000));
    EXPECT_EQ(label->text(), QStringLiteral("A long file name for the record reader.txt"));
    EXPECT_TRUE(action->m_pButton->isEnabled());
    EXPECT_GT(ticks, 20);

    // Closing the window while a record is being read leaves the read to end on its own.
    shown.clear();
    view->GoToSector(kIndexSector);
    view->ReadSector(0, 0);
    ASSERT_TRUE(shown.wait(10000));
    delete view;
    QTest::qWait(1500);
}

}  // namespace
