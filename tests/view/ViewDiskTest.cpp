// The sector view window on image files and loop devices made by the tests: opening,
// navigation by the keys and the fields, editing, the two questions before a write,
// what a write changes on the disk and in the system log, read and write failures,
// closing, and the messages of a search.
#include "support/QtPrint.h"
#include "AuthorisingOpener.h"
#include "CountingSource.h"
#include "view/ViewDiskSupport.h"
#include "ViewWindowTest.h"

#include "base/Resources.h"
#include "base/StatusRow.h"
#include "base/TemplateDialog.h"
#include "support/Fixtures.h"
#include "support/LanguageGuard.h"
#include "support/NbdDevice.h"
#include "view/HexEdit.h"
#include "view/LazySound.h"
#include "view/NumEdit.h"
#include "view/ViewDisk.h"
#include "view/WriteHistory.h"

#include <QCryptographicHash>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTimer>
#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

// A hard disk of 20 cylinders, 16 heads and 63 sectors per track: 20 160 sectors.
const CSectorGeometry kHardDisk{63, 16, 20};
constexpr std::uint64_t kHardDiskSectors = 20'160;
constexpr std::uint64_t kHardDiskLastSector = 20'159;
// A lettered drive of 1 000 000 sectors, addressed by the sector field alone.
const CSectorGeometry kLettered{1'000'000, 0, 0};

// Copies the bytes, so a result kept by a test stays as it was when the window's buffer changes
// later.
std::vector<std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size)
{
    return std::vector<std::uint8_t>(data, data + size);
}

// Holds one main window, one disk and one view for a test. The view is watched through a QPointer
// because a closed window deletes itself; the closing tests check that the pointer has then turned
// null.
class ViewDiskTest : public CViewWindowTest<>
{
protected:
    void SetUp() override
    {
        CViewWindowTest::SetUp();
        m_main.show();
    }

    void TearDown() override
    {
        // A window left with changes is closed without writing them.
        CBoxAnswerer decline({QMessageBox::No, QMessageBox::No});
        // The view goes before the disk it was built on, while the decliner above still answers
        // its questions. If the test has closed the window already, the pointer is null and the
        // delete does nothing.
        delete m_view.data();
        m_disk.reset();
        // Objects given to deleteLater outside an event loop stay until such an event is sent to
        // them; the null receiver means every object that has one waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QString MakeHardDiskImage()
    {
        // Each of the 20160 sectors is patterned, about 10 MB, so the bytes a test sees tell which
        // sector was read.
        const QString image = Path("disk.img");
        EXPECT_TRUE(MakeImage(image, kHardDiskSectors));
        return image;
    }

    CTestDisk* MakeDisk(const QString& path, const CSectorGeometry& geometry, const QString& shortName = "2")
    {
        CTestDisk::Description description;
        description.source.path = path.toStdString();
        description.geometry = geometry;
        description.shortName = shortName;
        // The new disk is complete before the one held so far is destroyed. The fixture keeps
        // ownership, so the returned pointer holds until the next disk is made or the test is torn
        // down.
        m_disk = std::make_unique<CTestDisk>(&m_main, description);
        return m_disk.get();
    }

    // Opens the window as the disk's selector does, and gives it the keyboard.
    CViewDisk* Open(CTestDisk* disk)
    {
        disk->EnableSelector(false);
        m_view = new CViewDisk(&m_main, disk);
        // The disk has to know its view, as it does after a real click on the selector; the
        // closing tests check that this pointer goes back to null.
        disk->m_pView = m_view;
        // A window that failed to open, or that still waits for its device, is handed back as it
        // is. It has then been neither waited for nor activated, and its log records are not
        // directed to the test's sink.
        if (!m_view->IsOpen())
            return m_view;
        // Set before the test can write anything, so that the records of its writes are found in
        // m_log.
        m_view->m_strLogSocket = m_log->Path();
        WaitIdle();
        m_view->activateWindow();
        // Activation is granted by the window system some time later, and keys sent before it
        // would find no control with the focus.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_view));
        return m_view;
    }

    // Until the reads and writes asked for have arrived and been shown; message boxes
    // opened meanwhile are answered by the test's CBoxAnswerer.
    void WaitIdle()
    {
        // A window that is gone counts as idle, because the key just sent may have been the one
        // that closes it.
        EXPECT_TRUE(QTest::qWaitFor([this] { return m_view.isNull() || !m_view->IsPending(); }, 20000));
        QCoreApplication::processEvents();
    }

    CViewDisk* OpenHardDisk() { return Open(MakeDisk(MakeHardDiskImage(), kHardDisk)); }

    // Keys go to the window and from there to the control with the focus.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The wait that follows makes this helper unfit for looking at a read under way; tests of
        // a pending read send their keys with QTest::keyClick directly.
        QTest::keyClick(m_view->windowHandle(), key, modifiers);
        WaitIdle();
    }
    void Type(const char* text)
    {
        // Waits once, after the last character, so the text arrives as one run of quick typing.
        for (; *text; ++text)
            QTest::keyClick(m_view->windowHandle(), *text);
        WaitIdle();
    }

    // A message box may have taken the activation away from the window.
    void Activate()
    {
        if (QApplication::activeWindow() == m_view)
            return;
        m_view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_view));
    }

    void FocusDump()
    {
        Activate();
        m_view->m_pHexEdit->setFocus(Qt::OtherFocusReason);
        // A failed ASSERT leaves this helper only; the calling test goes on and its own checks
        // then fail as well.
        ASSERT_EQ(QApplication::focusWidget(), m_view->m_pHexEdit);
    }

    // Reads the sector `sector` as the user does: its number in the fields, then Enter.
    void GoTo(std::uint64_t sector)
    {
        // GoToSector fills the fields without reading; the read comes from Enter. Enter reads even
        // when the fields name the sector already shown.
        m_view->GoToSector(sector);
        Activate();
        m_view->m_pSectorEdit->setFocus(Qt::OtherFocusReason);
        Press(Qt::Key_Return);
    }

    CSectorAddress Fields() const
    {
        // The order is sector, head, track. Sector 7250 of the hard disk is {5, 3, 7}: 7 * 16 * 63
        // + 3 * 63 + 5.
        return {static_cast<std::uint64_t>(m_view->m_pSectorEdit->Value()),
                static_cast<std::uint64_t>(m_view->m_pHeadEdit->Value()),
                static_cast<std::uint64_t>(m_view->m_pTrackEdit->Value())};
    }

    // Takes the window's buffer, so typed changes that are not yet on the disk are included.
    std::vector<std::uint8_t> Shown() const { return Bytes(m_view->m_pBuffer, m_view->m_nSectorSize); }

    QString LabelText(int id) const
    {
        // Qt treats a null and an empty string as equal, so a comparison with an empty text holds
        // for an empty label and for an absent one alike.
        auto* label = CTemplateDialog::Control<QLabel>(m_view, id);
        return label ? label->text() : QString();
    }

    // Members are destroyed in reverse order, so the disk goes before the main window that holds
    // its selector.
    CMainWindowDouble m_main;
    std::unique_ptr<CTestDisk> m_disk;
    QPointer<CViewDisk> m_view;
};

// --- Opening ---------------------------------------------------------------------------

TEST_F(ViewDiskTest, OpensOnTheFirstSectorOfAHardDisk)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->windowTitle(), Path("disk.img"));
    EXPECT_FALSE(view->m_bReadOnly);
    EXPECT_FALSE(view->m_pHexEdit->m_bReadOnly);
    EXPECT_EQ(view->m_nSector, 0u);
    EXPECT_EQ(Shown(), PatternSector(0));
    // The counts are numbers of values, and positions start at 0 in all three fields: the highest
    // sector here is 62, the highest head 15 and the highest track 19.
    EXPECT_EQ(view->m_pSectorEdit->Count(), 63);
    EXPECT_EQ(view->m_pHeadEdit->Count(), 16);
    EXPECT_EQ(view->m_pTrackEdit->Count(), 20);
    EXPECT_EQ(view->m_pSectorEdit->text(), QStringLiteral("0"));
    // The offset is right-aligned in six places. It is shown in hexadecimal, which offset 0 cannot
    // tell; the search test sees 300 as 12C.
    EXPECT_EQ(LabelText(CViewDisk::kOffsetText), QStringLiteral("     0"));
    EXPECT_EQ(view->m_pHexEdit->m_strTitle, QStringLiteral("Sector    0 - Head  0 - Track    0"));
    EXPECT_EQ(QApplication::focusWidget(), view->m_pSectorEdit);
    EXPECT_TRUE(view->m_pHexEdit->isVisible());
}

TEST_F(ViewDiskTest, LetteredDriveHasTheSectorFieldAlone)
{
    const QString image = Path("volume.img");
    // Just these three sectors carry a pattern and the others read as zeros, which keeps the large
    // image quick to make and sector 123 distinct from its neighbours.
    ASSERT_TRUE(MakeImage(image, 1'000'000, {0, 123, 999'999}));
    CViewDisk* view = Open(MakeDisk(image, kLettered, "C"));
    ASSERT_TRUE(view->IsOpen());
    EXPECT_TRUE(view->m_pSectorEdit->isEnabled());
    EXPECT_FALSE(view->m_pHeadEdit->isEnabled());
    EXPECT_FALSE(view->m_pTrackEdit->isEnabled());
    // The labels follow their fields, so the window shows that head and track have no meaning for
    // this drive.
    EXPECT_FALSE(CTemplateDialog::Control(view, CViewDisk::kHeadLabel)->isEnabled());
    EXPECT_FALSE(CTemplateDialog::Control(view, CViewDisk::kTrackLabel)->isEnabled());
    EXPECT_TRUE(CTemplateDialog::Control(view, CViewDisk::kSectorLabel)->isEnabled());
    EXPECT_EQ(view->m_pSectorEdit->maxLength(), 8);

    // With the whole text selected, the first typed digit replaces the old value instead of being
    // added to it.
    view->m_pSectorEdit->selectAll();
    Type("123");
    Press(Qt::Key_Return);
    EXPECT_EQ(view->m_nSector, 123u);
    EXPECT_EQ(Shown(), PatternSector(123));
    // Without heads the stem holds the drive's name and the sector padded to six digits; the head
    // and track parts seen on a hard disk are left out.
    EXPECT_EQ(view->GetFileStem(), QStringLiteral("C-S000123"));
    EXPECT_EQ(view->m_pHexEdit->m_strTitle, QStringLiteral("Sector     123"));
}

// The tool selectors belong to the window; a tool that registers makes its selector work
// (the tools' own tests show that), and without one the selector stays disabled.
TEST_F(ViewDiskTest, ToolSelectorsCarryTheirHelpAndStayDisabledWithoutATool)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    struct Selector { int id; const char* help; };
    const Selector selectors[] = {
        {CViewDisk::kSaveSelector, "Save in file"},
        {CViewDisk::kPrintSelector, "Print the current sector dump"},
        {CViewDisk::kCopySelector, "Copy edit windows into clip-board"},
        {CViewDisk::kFindSelector, "Search any string in that volume"},
        {CViewDisk::kInfoSelector, "Gives you more information"},
    };
    for (const Selector& selector : selectors) {
        auto* button = CTemplateDialog::Control<CSelectorButton>(view, selector.id);
        ASSERT_NE(button, nullptr) << selector.id;
        EXPECT_EQ(button->accessibleName(), QString::fromUtf8(selector.help)) << selector.id;
        EXPECT_FALSE(button->isEnabled()) << selector.id;
        // A disabled selector must still have a picture to draw.
        EXPECT_FALSE(button->CurrentImage().isNull()) << selector.id;
        EXPECT_EQ(view->ToolAction(selector.id), nullptr) << selector.id;
    }
    // Stop and Next belong to a search; the search tests below see them enabled after posting its
    // messages.
    EXPECT_FALSE(CTemplateDialog::Control(view, CViewDisk::kStopButton)->isEnabled());
    EXPECT_FALSE(CTemplateDialog::Control(view, CViewDisk::kNextButton)->isEnabled());
    EXPECT_EQ(LabelText(CViewDisk::kRecordName), QString());
}

TEST_F(ViewDiskTest, InlineHelpListsTheKeys)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    // Compared as one text, blank lines and indentation included, so a key added to the window's
    // help has to be added here too.
    EXPECT_EQ(LabelText(CViewDisk::kInlineHelp),
              QStringLiteral("INLINE HELP\n\n Sector changes\n  CTRL+HOME\n  CTRL+END\n\n  CTRL+UP\n  CTRL+DOWN\n"
                             "  CTRL+PAGEUP\n  CTRL+PAGEDOWN\n\n Modification cancel\n  ALT+BACKSPACE\n\n"
                             " Moving during edition\n  HOME\n  END\n  UP\n  DOWN\n  LEFT\n  RIGHT\n\n"
                             " Window toggle\n  CTRL TAB\n\n Address mode\n  Double click on address area\n\n"));
}

// The name a screen reader reads for a widget.
QString SpokenName(QWidget* widget)
{
    // Asks the accessibility layer and not accessibleName(), because that layer can also take a
    // name from a label's or button's own text. The interface belongs to Qt and must not be
    // deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

TEST_F(ViewDiskTest, EveryControlHasAnAccessibleName)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    EXPECT_EQ(SpokenName(view->m_pSectorEdit), QStringLiteral("Sector"));
    EXPECT_EQ(SpokenName(view->m_pHeadEdit), QStringLiteral("Head"));
    EXPECT_EQ(SpokenName(view->m_pTrackEdit), QStringLiteral("Track"));
    EXPECT_EQ(SpokenName(view->m_pHexEdit), QStringLiteral("Sector dump"));
    EXPECT_EQ(SpokenName(CTemplateDialog::Control(view, CViewDisk::kDumpFrame)), QStringLiteral("Frame of the sector dump"));
    EXPECT_EQ(SpokenName(CTemplateDialog::Control(view, CViewDisk::kQuit)), QStringLiteral("Quit"));
    // Labels speak what they show, and follow it.
    for (int id : {CViewDisk::kOffsetText, CViewDisk::kInlineHelp, CViewDisk::kRecordName}) {
        auto* label = CTemplateDialog::Control<QLabel>(view, id);
        ASSERT_NE(label, nullptr) << id;
        // The text is changed on purpose: a name stored once when the window was built would still
        // be the old one.
        label->setText(QStringLiteral("$MFT"));
        EXPECT_EQ(SpokenName(label), QStringLiteral("$MFT")) << id;
    }
    for (QWidget* child : view->findChildren<QWidget*>()) {
        // A child counts as a control if the template gave it an id or if it can take the focus.
        const bool control = CTemplateDialog::ControlId(child) != CDialogControl::kNoId || child->focusPolicy() != Qt::NoFocus;
        // Parts inside a compound control, such as the scroll bar of the dump, have another parent
        // and are passed over; labels were checked by their own rule above.
        if (control && child->parentWidget() == view && !qobject_cast<QLabel*>(child)) {
            EXPECT_FALSE(SpokenName(child).isEmpty()) << child->metaObject()->className() << " "
                                                      << CTemplateDialog::ControlId(child);
        }
    }
}

TEST_F(ViewDiskTest, FrenchWindowNamesItsFieldsInFrench)
{
    CViewDisk* view = nullptr;
    {
        // The guard covers the opening alone. The texts checked after its scope are those the
        // window took while it was being built.
        const CLanguageGuard french(Language::French);
        view = OpenHardDisk();
    }
    ASSERT_TRUE(view->IsOpen());
    EXPECT_EQ(view->m_pHeadEdit->accessibleName(), QStringLiteral("Tête"));
    EXPECT_EQ(SpokenName(view->m_pHexEdit), QStringLiteral("Vidage du secteur"));
    EXPECT_EQ(CTemplateDialog::Control<QPushButton>(view, CViewDisk::kStopButton)->text(), QStringLiteral("&arret"));
    EXPECT_TRUE(LabelText(CViewDisk::kInlineHelp).startsWith(QStringLiteral("AIDE MEMOIRE\n\n")));
}

TEST_F(ViewDiskTest, DriveThatCannotBeOpenedGivesNoWindow)
{
    // The file is not created, so opening it fails with the system's "No such file or directory".
    CTestDisk* disk = MakeDisk(Path("missing.img"), kHardDisk);
    CBoxAnswerer answerer;
    CViewDisk* view = Open(disk);
    EXPECT_FALSE(view->IsOpen());
    EXPECT_FALSE(view->isVisible());
    // The answerer has no plan, so it pressed the default button; exactly one box means that the
    // failure was told once.
    ASSERT_EQ(answerer.SeenBoxes().size(), 1u);
    // Why it failed follows the caption text.
    EXPECT_EQ(answerer.SeenBoxes()[0].text, "Cannot open\n\n" + Path("missing.img") + ": No such file or directory");
    EXPECT_EQ(answerer.SeenBoxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(answerer.SeenBoxes()[0].caption, QStringLiteral("sectorix"));
    // The selector was disabled by Open, so the failed window must have enabled it again for
    // another attempt.
    EXPECT_TRUE(disk->m_pButton->isEnabled());
    // So far the window has merely scheduled its own deletion, which is why view could still be
    // read above. This carries the deletion out, and view must not be used afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_view.isNull());
    EXPECT_EQ(disk->m_pView, nullptr);
}

// The note over the dump of a window that waits for its device.
const QLabel* StatusNote(const CViewDisk* view)
{
    // The label is found by how its English text begins. A null result also serves the tests, as
    // the sign that the note has been taken away.
    for (const QLabel* label : view->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Waiting for the authorisation")))
            return label;
    return nullptr;
}

// A drive that open(2) refuses for lack of rights: the window shows at once and says that it
// waits for the authorisation; it moves and Quit acts meanwhile, nothing else does. Granted,
// it reads sector 0; refused, "Cannot open" says why and the window goes.
TEST_F(ViewDiskTest, WaitingForTheAuthorisationKeepsTheWindowMovableAndClosable)
{
    const QString image = MakeHardDiskImage();
    // Zero stands for a granted request and ECANCELED for a refused one; the value is handed to
    // Answer as it is. Both rounds use the same image.
    for (const int refusal : {0, ECANCELED}) {
        SCOPED_TRACE(refusal);
        // In place before Open, so that the opening of this round already goes through it.
        CAuthorisingOpener udisks;
        CTestDisk* disk = MakeDisk(image, kHardDisk);
        CBoxAnswerer answerer;
        CViewDisk* view = Open(disk);
        // Makes sure the request is under way before the waiting state of the window is examined.
        ASSERT_TRUE(udisks.authorisation->AwaitAsked());
        EXPECT_FALSE(view->IsOpen());
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(view->windowTitle(), image);
        const QLabel* note = StatusNote(view);
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), "Waiting for the authorisation to open " + image);
        EXPECT_TRUE(CTemplateDialog::Control(view, CViewDisk::kQuit)->isEnabled());
        // The sector field stands for the controls that need an open device; Quit needs none and
        // stays enabled.
        EXPECT_FALSE(CTemplateDialog::Control(view, CViewDisk::kSectorField)->isEnabled());
        const QPoint moved = view->pos() + QPoint(40, 25);
        view->move(moved);
        // Gives the window system time to carry out the move; the position is read after its
        // events have been handled.
        QTest::qWait(50);
        EXPECT_EQ(view->pos(), moved);

        udisks.authorisation->Answer(refusal);
        if (refusal == 0) {
            // Opening and the first read follow each other without the test's doing, so the wait
            // is for both: open, and nothing pending.
            ASSERT_TRUE(QTest::qWaitFor([view] { return view->IsOpen() && !view->IsPending(); }, 10000));
            EXPECT_EQ(Shown(), PatternSector(0));
            EXPECT_EQ(StatusNote(view), nullptr);
            EXPECT_TRUE(CTemplateDialog::Control(view, CViewDisk::kSectorField)->isEnabled());
            EXPECT_FALSE(view->m_bReadOnly);
            EXPECT_TRUE(answerer.SeenBoxes().empty());
            // The next round makes a new disk under the same pointer, so this round's window is
            // closed first. In the refused round the window goes by itself.
            delete m_view.data();
        } else {
            // Watches m_view and not view, because the window deletes itself during this wait and
            // the plain pointer would then dangle.
            ASSERT_TRUE(QTest::qWaitFor([this] { return m_view.isNull(); }, 10000));
            ASSERT_EQ(answerer.SeenBoxes().size(), 1u);
            EXPECT_TRUE(answerer.SeenBoxes()[0].text.startsWith(QStringLiteral("Cannot open")));
            EXPECT_TRUE(disk->m_pButton->isEnabled());
            EXPECT_EQ(disk->m_pView, nullptr);
        }
    }
}

// A qcow2 image this process has not connected to, or that changed since (a write makes it
// so): its qemu-nbd is started on the session's worker. The window shows at once, says that
// it opens the image, then shows sector 0.
TEST_F(ViewDiskTest, AnImageThatMustBeConnectedToOpensOnTheWorker)
{
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v qemu-img && command -v qemu-nbd")}) != 0)
        GTEST_SKIP() << "qemu-img and qemu-nbd are missing (Debian package qemu-utils)";
    const QString qcow2 = Path("disk.qcow2");
    // The conversion keeps the contents, so the sectors seen through the qcow2 file can be
    // compared with the same pattern as the raw image.
    ASSERT_EQ(QProcess::execute(QStringLiteral("qemu-img"), {QStringLiteral("convert"), QStringLiteral("-q"), QStringLiteral("-f"),
                                                             QStringLiteral("raw"), QStringLiteral("-O"), QStringLiteral("qcow2"),
                                                             MakeHardDiskImage(), qcow2}),
              0);
    for (const char* when : {"never connected", "changed since"}) {
        SCOPED_TRACE(when);
        // Wrapped in a string_view because comparing two char pointers would compare addresses and
        // not the texts.
        if (std::string_view(when) == "changed since") {
            // Renews the file's modification time without changing a byte, so the second round
            // finds a changed image whose sector 0 is still the same.
            ASSERT_EQ(QProcess::execute(QStringLiteral("touch"), {qcow2}), 0);
        }
        CTestDisk::Description description;
        // Built by hand because MakeDisk sets no more than the path. Named also finds out the kind
        // of source, and the kind is what makes this a disk image and not a plain file.
        description.source = DriveSource::Named(qcow2.toStdString());
        ASSERT_EQ(description.source.kind, SourceKind::DiskImage);
        description.geometry = kHardDisk;
        m_disk = std::make_unique<CTestDisk>(&m_main, description);
        CViewDisk* view = Open(m_disk.get());
        ASSERT_FALSE(m_view.isNull());
        EXPECT_FALSE(view->IsOpen());
        EXPECT_TRUE(view->isVisible());
        const auto note = view->findChildren<QLabel*>();
        // Open returned before the device was there, so the note must be visible now, with the
        // full path in it.
        EXPECT_TRUE(std::any_of(note.begin(), note.end(), [&](const QLabel* label) {
            return label->isVisible() && label->text() == QStringLiteral("Opening %1…").arg(qcow2);
        }));
        // The limit is generous because a process has to be started and connected to before the
        // first sector can be read.
        ASSERT_TRUE(QTest::qWaitFor([view] { return view->IsOpen() && !view->IsPending(); }, 20000));
        EXPECT_EQ(Shown(), PatternSector(0));
        EXPECT_TRUE(CTemplateDialog::Control(view, CViewDisk::kSectorField)->isEnabled());
        // Closed here so that the second round opens a window of its own on the changed file.
        delete m_view.data();
    }
}

TEST_F(ViewDiskTest, ClosingWhileTheAuthorisationIsAskedLeavesNothingOpen)
{
    CAuthorisingOpener udisks;
    CTestDisk* disk = MakeDisk(MakeHardDiskImage(), kHardDisk);
    CViewDisk* view = Open(disk);
    ASSERT_TRUE(udisks.authorisation->AwaitAsked());
    // Sent while the answer is still outstanding: Escape has to close a window that has no device
    // yet.
    QTest::keyClick(view->windowHandle(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_view.isNull());
    EXPECT_TRUE(disk->m_pButton->isEnabled());
    EXPECT_EQ(disk->m_pView, nullptr);
    // The user authorises after all: the handle comes too late and is closed.
    udisks.authorisation->Answer();
    // The opening runs on apart from the window. Counting before it has ended could find no handle
    // merely because none had been opened yet.
    ASSERT_TRUE(CWorker::WaitForAbandoned(std::chrono::seconds(10)));
    // Delivers what the finished job may have posted, so that a handle travelling in such an event
    // is dealt with before the count.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(udisks.authorisation->OpenHandles(), 0);
}

// --- Navigation --------------------------------------------------------------------------

enum class KeyTarget { Dump, SectorField };

// One start position, one key and the place expected after it. The place is given twice, as fields
// and as sector number, since the two come from different members of the window: {0, 0, 15} and 15
// * 16 * 63 = 15120.
struct StepCase
{
    const char* name;
    std::uint64_t start;
    KeyTarget target;
    Qt::Key key;
    CSectorAddress fields;
    std::uint64_t sector;
};

// GoogleTest finds this overload by the type of the parameter and prints the name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const StepCase& c, std::ostream* out)
{
    *out << c.name;
}

class ViewDiskSteps : public ViewDiskTest, public testing::WithParamInterface<StepCase>
{
};

TEST_P(ViewDiskSteps, ControlKeysRunAcrossTrackHeadAndDiskEnds)
{
    const StepCase& c = GetParam();
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    GoTo(c.start);
    // The step is meaningful only from the planned start, so a start that was not reached ends the
    // case.
    ASSERT_EQ(view->m_nSector, c.start);
    // Half of the cases press the key in the dump and half in the sector field, because both
    // controls have to pass the CTRL keys on to the same steps.
    if (c.target == KeyTarget::Dump)
        FocusDump();
    else
        view->m_pSectorEdit->setFocus(Qt::OtherFocusReason);
    // A carry hands the whole step on. From sector 60, head 15, track 5 a step of ten overruns
    // sector and head, which go to 0, and takes the track to 15: sector 15120, not 6055.
    Press(c.key, Qt::ControlModifier);
    EXPECT_EQ(Fields(), c.fields);
    EXPECT_EQ(view->m_nSector, c.sector);
    EXPECT_EQ(Shown(), PatternSector(c.sector));
}

// Start positions: 6045 = sector 60, head 15, track 5; 1007 = 62/15/0; 7250 = 5/3/7.
INSTANTIATE_TEST_SUITE_P(
    HardDisk, ViewDiskSteps,
    testing::Values(
        StepCase{"PageDownWrapsTheSectorAndStepsTheHeadByTen", 6'045, KeyTarget::Dump, Qt::Key_PageDown, {0, 0, 15}, 15'120},
        StepCase{"UpFromTheFirstSectorIsTheLast", 0, KeyTarget::Dump, Qt::Key_Up, {62, 15, 19}, kHardDiskLastSector},
        StepCase{"DownFromTheLastSectorIsTheFirst", kHardDiskLastSector, KeyTarget::SectorField, Qt::Key_Down, {0, 0, 0}, 0},
        StepCase{"DownAtTheTrackEndStepsTheHead", 62, KeyTarget::Dump, Qt::Key_Down, {0, 1, 0}, 63},
        StepCase{"DownAtTheCylinderEndStepsTheTrack", 1'007, KeyTarget::SectorField, Qt::Key_Down, {0, 0, 1}, 1'008},
        StepCase{"DownInsideTheTrack", 7'250, KeyTarget::Dump, Qt::Key_Down, {6, 3, 7}, 7'251},
        StepCase{"UpInsideTheTrack", 7'250, KeyTarget::SectorField, Qt::Key_Up, {4, 3, 7}, 7'249},
        StepCase{"HomeIsTheFirstSector", 7'250, KeyTarget::Dump, Qt::Key_Home, {0, 0, 0}, 0},
        StepCase{"EndIsTheLastSector", 7'250, KeyTarget::SectorField, Qt::Key_End, {62, 15, 19}, kHardDiskLastSector},
        StepCase{"PageUpBeforeTheStartIsTheLast", 5, KeyTarget::Dump, Qt::Key_PageUp, {62, 15, 19}, kHardDiskLastSector}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_F(ViewDiskTest, LetteredDriveRunsAroundItsLastSector)
{
    const QString image = Path("volume.img");
    // The two ends are the only patterned sectors, so the dump shows plainly which end the step
    // has reached.
    ASSERT_TRUE(MakeImage(image, 1'000'000, {0, 999'999}));
    CViewDisk* view = Open(MakeDisk(image, kLettered, "C"));
    ASSERT_TRUE(view->IsOpen());
    GoTo(999'999);
    EXPECT_EQ(Shown(), PatternSector(999'999));
    FocusDump();
    Press(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(view->m_pSectorEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(view->m_nSector, 0u);
    EXPECT_EQ(Shown(), PatternSector(0));
    // Running past the end must not carry into the head and track fields, which have no range on
    // this drive and stay disabled and empty.
    EXPECT_FALSE(view->m_pHeadEdit->isEnabled());
    EXPECT_EQ(view->m_pHeadEdit->text(), QString());
}

TEST_F(ViewDiskTest, TrackHeadAndSectorTypedInTheFields)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    // Tab leaves each field, which commits what was typed in it.
    view->m_pTrackEdit->setFocus(Qt::OtherFocusReason);
    view->m_pTrackEdit->selectAll();
    Type("7");
    // Sets the focus with the reason Tab would give, so the track field sees the same loss of
    // focus as when the user tabs out of it.
    view->m_pHeadEdit->setFocus(Qt::TabFocusReason);
    view->m_pHeadEdit->selectAll();
    Type("3");
    view->m_pSectorEdit->setFocus(Qt::TabFocusReason);
    view->m_pSectorEdit->selectAll();
    Type("5");
    Press(Qt::Key_Return);
    EXPECT_EQ(Fields(), (CSectorAddress{5, 3, 7}));
    // 7 * 1008 + 3 * 63 + 5 = 7250, where 1008 is the number of sectors in a cylinder of 16 heads.
    EXPECT_EQ(view->m_nSector, 7'250u);
    EXPECT_EQ(Shown(), PatternSector(7'250));
    // The stem holds the drive's name, three digits of sector, two of head and, after the C, four
    // of track.
    EXPECT_EQ(view->GetFileStem(), QStringLiteral("2-S005H03C0007"));
    EXPECT_EQ(view->m_pHexEdit->m_strTitle, QStringLiteral("Sector    5 - Head  3 - Track    7"));
}

TEST_F(ViewDiskTest, GoToSectorSetsTheFieldsWithoutReading)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    view->GoToSector(1'000);
    // 1000 = 15 * 63 + 55, which stays below the 1008 sectors of the first cylinder, so the track
    // is 0.
    EXPECT_EQ(Fields(), (CSectorAddress{55, 15, 0}));
    // The fields have moved alone; the number of the sector shown and its bytes are still those of
    // the opening.
    EXPECT_EQ(view->m_nSector, 0u);
    EXPECT_EQ(Shown(), PatternSector(0));
}

// --- One action, one read ---------------------------------------------------------------

enum class Action { CtrlUp, CtrlDown, CtrlPageUp, CtrlPageDown, CtrlHome, CtrlEnd, TypedSector, TypedHead };

// The head field exists for the hard disk alone, so the lettered drive has no case that types a
// head.
struct ReadCountCase
{
    const char* name;
    bool hardDisk;
    Action action;
};

void PrintTo(const ReadCountCase& c, std::ostream* out)
{
    *out << c.name;
}

class ViewDiskReadCounts : public ViewDiskTest, public testing::WithParamInterface<ReadCountCase>
{
};

// Each action reads its target once and shows it once: no intermediate sector of a step
// that carries from field to field, no second read when the field then loses the focus.
TEST_P(ViewDiskReadCounts, OneUserActionReadsOneSector)
{
    const ReadCountCase& c = GetParam();
    // Created before the window, so that the window's device is opened through it and its reads
    // are entered in the ledger.
    CCountingOpener counting;
    CViewDisk* view = nullptr;
    if (c.hardDisk) {
        view = OpenHardDisk();
    } else {
        const QString image = Path("volume.img");
        ASSERT_TRUE(MakeImage(image, 5'000));
        // MakeDisk is not given the hard disk's geometry here: the 5000 sectors form one range
        // without heads or tracks.
        view = Open(MakeDisk(image, CSectorGeometry{5'000, 0, 0}, "C"));
    }
    ASSERT_TRUE(view->IsOpen());
    // A position where the CTRL steps carry (sector 62, head 15 of a track).
    GoTo(c.hardDisk ? 1'007 : 4'999);
    // Cleared after positioning, so the reads of the opening and of GoTo are left out of the
    // count.
    counting.ledger->Clear();
    int shown = 0;
    // Counts showings apart from reads, because a sector could be read once and still be put into
    // the dump twice.
    QObject::connect(view, &CViewDisk::sectorShown, [&shown](bool) { ++shown; });
    const std::pair<Action, Qt::Key> steps[] = {
        {Action::CtrlUp, Qt::Key_Up},     {Action::CtrlDown, Qt::Key_Down}, {Action::CtrlPageUp, Qt::Key_PageUp},
        {Action::CtrlPageDown, Qt::Key_PageDown}, {Action::CtrlHome, Qt::Key_Home}, {Action::CtrlEnd, Qt::Key_End},
    };
    // A typed action matches no entry of the table, so this loop does nothing for it.
    for (const auto& [action, key] : steps)
        if (action == c.action) {
            FocusDump();
            Press(key, Qt::ControlModifier);
        }
    if (c.action == Action::TypedSector || c.action == Action::TypedHead) {
        CNumEdit* field = c.action == Action::TypedSector ? view->m_pSectorEdit : view->m_pHeadEdit;
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        Type("3");
        Press(Qt::Key_Return);
        // The focus loss after Enter has nothing left to read.
        FocusDump();
    }
    // A wrong second read could start a little later. Without this pause the count might be taken
    // before it and pass.
    QTest::qWait(50);
    WaitIdle();
    // The count is one even where the step leads to the sector already shown, as CTRL+END does
    // from 4999 on the lettered drive.
    EXPECT_EQ(counting.ledger->Reads(), 1u);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(view->m_nSector, view->FieldSector());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ViewDiskReadCounts,
    testing::Values(ReadCountCase{"LetteredCtrlUp", false, Action::CtrlUp},
                    ReadCountCase{"LetteredCtrlDown", false, Action::CtrlDown},
                    ReadCountCase{"LetteredCtrlPageUp", false, Action::CtrlPageUp},
                    ReadCountCase{"LetteredCtrlPageDown", false, Action::CtrlPageDown},
                    ReadCountCase{"LetteredCtrlHome", false, Action::CtrlHome},
                    ReadCountCase{"LetteredCtrlEnd", false, Action::CtrlEnd},
                    ReadCountCase{"LetteredTypedSector", false, Action::TypedSector},
                    ReadCountCase{"HardDiskCtrlUp", true, Action::CtrlUp},
                    ReadCountCase{"HardDiskCtrlDown", true, Action::CtrlDown},
                    ReadCountCase{"HardDiskCtrlPageUp", true, Action::CtrlPageUp},
                    ReadCountCase{"HardDiskCtrlPageDown", true, Action::CtrlPageDown},
                    ReadCountCase{"HardDiskCtrlHome", true, Action::CtrlHome},
                    ReadCountCase{"HardDiskCtrlEnd", true, Action::CtrlEnd},
                    ReadCountCase{"HardDiskTypedSector", true, Action::TypedSector},
                    ReadCountCase{"HardDiskTypedHead", true, Action::TypedHead}),
    [](const testing::TestParamInfo<ReadCountCase>& info) { return std::string(info.param.name); });

// While a read hangs the fields already name the new sector, the dump waits (and takes no
// typing), the offset display shows the wait, and steps typed meanwhile read only the last.
TEST_F(ViewDiskTest, PendingReadKeepsTheWindowResponsiveAndCoalescesSteps)
{
    CCountingOpener counting;
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    counting.ledger->Clear();
    // Held after the opening, because Open waits for the first read and would not come to an end
    // with the reads held back.
    counting.ledger->Hold(true);
    FocusDump();
    // keyClick and not Press: Press would wait for the read that is being held.
    QTest::keyClick(m_view->windowHandle(), Qt::Key_Down, Qt::ControlModifier);
    // The first read must have reached the source before more steps are typed. Otherwise it could
    // be merged with them, and the list of reads below would be shorter.
    counting.ledger->AwaitWaiting(1);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(m_view->windowHandle(), Qt::Key_Down, Qt::ControlModifier);
    // Five steps from sector 0 in all, and the fields have followed each of them while the buffer
    // still holds sector 0.
    EXPECT_EQ(Fields(), (CSectorAddress{5, 0, 0}));
    EXPECT_EQ(view->m_nSector, 0u);
    EXPECT_TRUE(view->IsPending());
    // Polled, as the mark of waiting need not be there at the very moment of the key.
    EXPECT_TRUE(QTest::qWaitFor([this] { return LabelText(CViewDisk::kOffsetText) == QStringLiteral("..."); }, 2000));
    QTest::keyClick(m_view->windowHandle(), 'Z');
    EXPECT_FALSE(view->m_pHexEdit->m_bModified) << "a sector about to be replaced takes no typing";
    counting.ledger->Hold(false);
    WaitIdle();
    // The ledger holds byte offsets: 512 for sector 1, which was already under way, and 2560 for
    // sector 5. Sectors 2 to 4 were passed over.
    EXPECT_EQ(counting.ledger->reads, (std::vector<std::uint64_t>{1 * 512, 5 * 512}));
    EXPECT_EQ(view->m_nSector, 5u);
    EXPECT_EQ(Shown(), PatternSector(5));
    EXPECT_EQ(LabelText(CViewDisk::kOffsetText), QStringLiteral("     0"));
}

// --- Position fields and geometry -------------------------------------------------------

// Type 7, Enter, click byte 5, type "Hi!", Yes, Yes: bytes 5 to 7 of sector 7 are written.
TEST_F(ViewDiskTest, EnterCommitsSoTheClickThatFollowsKeepsItsCaret)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    Activate();
    view->m_pSectorEdit->setFocus(Qt::OtherFocusReason);
    view->m_pSectorEdit->selectAll();
    Type("7");
    Press(Qt::Key_Return);
    ASSERT_EQ(view->m_nSector, 7u);
    const CHexLayout layout = view->m_pHexEdit->Layout();
    // The middle of the cell of byte 5 in the character column, on the first line of 16 bytes;
    // aiming at the middle keeps the click clear of the borders between cells.
    const QPoint byteFive(layout.ColumnX(layout.CharColumn() + 5) + layout.charWidth / 2, layout.lineHeight / 2);
    // The click also takes the focus from the sector field. As Enter has committed the 7, this
    // loss of focus must start nothing that moves the caret away from byte 5.
    QTest::mouseClick(view->m_pHexEdit, Qt::LeftButton, Qt::NoModifier, byteFive);
    WaitIdle();
    ASSERT_EQ(view->m_pHexEdit->m_nCaret, 5);
    Type("Hi!");
    // Typing has changed the window's buffer alone, so the file read here is still the untouched
    // image.
    const QByteArray before = ReadWholeFile(Path("disk.img"));
    {
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        // Leaving the changed sector is what brings up the two questions. They run inside this
        // call, so the answerer has to exist before it.
        Press(Qt::Key_Down, Qt::ControlModifier);
    }
    std::vector<std::uint8_t> expected = PatternSector(7);
    std::copy_n("Hi!", 3, expected.begin() + 5);
    EXPECT_EQ(ReadFileSector(Path("disk.img"), 7), expected);
    // One run from 7 up to but not including 8: sector 7 has changed and no other.
    EXPECT_EQ(DifferingSectors(before, ReadWholeFile(Path("disk.img"))),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{7, 8}}));
}

TEST_F(ViewDiskTest, EmptiedFieldShowsItsValueAgain)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    // The same field is emptied twice, and the two ways of leaving it must lead to the same
    // result.
    for (const bool byEnter : {true, false}) {
        SCOPED_TRACE(byEnter ? "Enter" : "focus loss");
        Activate();
        view->m_pSectorEdit->setFocus(Qt::OtherFocusReason);
        view->m_pSectorEdit->selectAll();
        Type("12");
        Press(Qt::Key_Return);
        // After Enter the cursor stands behind the 12, so two Backspaces take both digits away.
        Press(Qt::Key_Backspace);
        Press(Qt::Key_Backspace);
        // Without this check a digit left over would make the rest of the round test an ordinary
        // number.
        ASSERT_EQ(view->m_pSectorEdit->text(), QString());
        if (byEnter)
            Press(Qt::Key_Return);
        else
            FocusDump();
        WaitIdle();
        // An empty text is not taken as a new value: the field keeps its number and writes it out
        // again.
        EXPECT_EQ(view->m_pSectorEdit->text(), QString::number(view->m_pSectorEdit->Value()));
        EXPECT_EQ(view->m_nSector, view->FieldSector());
    }
}

// A refresh that finds a smaller floppy image behind the drive changes nothing in an open
// view: S=10 H=1 T=27 still names sector 1000 of the geometry it opened with.
TEST_F(ViewDiskTest, OpenViewKeepsTheGeometryItOpenedWith)
{
    const QString image = Path("floppy.img");
    // 18 * 2 * 80 = 2880 sectors, so the geometry given to the window and the image agree at the
    // opening.
    ASSERT_TRUE(MakeImage(image, 2'880));
    CTestDisk* disk = MakeDisk(image, CSectorGeometry{18, 2, 80}, "A");
    CViewDisk* view = Open(disk);
    ASSERT_TRUE(view->IsOpen());
    // Halves the sectors per track behind the window's back. Sector 10 would not exist on such a
    // track.
    disk->SetGeometry(CSectorGeometry{9, 2, 80});
    Activate();
    view->m_pTrackEdit->setFocus(Qt::OtherFocusReason);
    view->m_pTrackEdit->selectAll();
    Type("27");
    view->m_pHeadEdit->setFocus(Qt::TabFocusReason);
    view->m_pHeadEdit->selectAll();
    Type("1");
    view->m_pSectorEdit->setFocus(Qt::TabFocusReason);
    view->m_pSectorEdit->selectAll();
    Type("10");
    Press(Qt::Key_Return);
    // 27 * 36 + 18 + 10 = 1000 with the geometry of the opening. Reckoned with 9 sectors per
    // track, the same fields would give 27 * 18 + 9 + 10 = 505.
    EXPECT_EQ(view->m_nSector, 1'000u);
    EXPECT_EQ(Shown(), PatternSector(1'000));
    EXPECT_EQ(view->GetFileStem(), QStringLiteral("A-S010H01C0027"));
}

// The 16-character column is never cut off by the scroll bar, whatever the screen's DPI
// (QT_FONT_DPI=60 and 72 shrink the dialog units more than the fixed font).
TEST_F(ViewDiskTest, DumpLineFitsBesideTheScrollBar)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    const CHexLayout layout = view->m_pHexEdit->Layout();
    EXPECT_LE(layout.LineWidth(), view->m_pHexEdit->width() - view->m_pHexEdit->ScrollBar()->width());
}

// The font DPI is fixed when the application starts: the case above runs again in a test
// process of its own at each DPI.
TEST(ViewDiskLowDpi, DumpLineFitsAt60And72Dpi)
{
    for (const char* dpi : {"60", "72"}) {
        SCOPED_TRACE(std::string("QT_FONT_DPI=") + dpi);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_FONT_DPI"), QString::fromLatin1(dpi));
        child.setProcessEnvironment(environment);
        // The filter names the other case alone, so the child process does not come back to this
        // one and start children of its own.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ViewDiskTest.DumpLineFitsBesideTheScrollBar")});
        ASSERT_TRUE(child.waitForFinished(60000));
        // The test program ends with 0 when its case passes; otherwise the child's own report is
        // added to this failure.
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    }
}

TEST_F(ViewDiskTest, TabFollowsTheTemplateFromQuitThroughTheFieldsToTheDump)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    Activate();
    QWidget* quit = CTemplateDialog::Control(view, CViewDisk::kQuit);
    quit->setFocus(Qt::TabFocusReason);
    // The focus starts on Quit, so four Tabs are enough to meet these controls in this order.
    const QWidget* expected[] = {view->m_pSectorEdit, view->m_pHeadEdit, view->m_pTrackEdit, view->m_pHexEdit};
    for (const QWidget* next : expected) {
        Press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->accessibleName().toStdString();
    }
}

// --- Editing and writing ---------------------------------------------------------------

class ViewDiskWrites : public ViewDiskTest
{
protected:
    // Types "AB" over bytes 0 and 1 in the character area, undoes it, then types "XY" in
    // the character area and "7F" over byte 2 in the hexadecimal area.
    void EditShownSector()
    {
        // Needs the caret at byte 0 of the character area, as it is after a sector has been read
        // into a fresh window. With the caret in the hexadecimal area the letters would not land
        // as planned.
        const std::vector<std::uint8_t> read = Shown();
        FocusDump();
        Type("AB");
        ASSERT_TRUE(m_view->m_pHexEdit->m_bModified);
        // The dump edits the window's own buffer, so a typed byte is there at once, long before
        // any question of writing.
        EXPECT_EQ(m_view->m_pBuffer[0], 'A');
        Press(Qt::Key_Backspace, Qt::AltModifier);
        EXPECT_FALSE(m_view->m_pHexEdit->m_bModified);
        // One ALT+BACKSPACE takes back both letters, not just the last one, and leaves the bytes
        // exactly as they were read.
        EXPECT_EQ(Shown(), read);
        // Typing AB had moved the caret on to byte 2; Home brings it back to the start of the
        // line.
        Press(Qt::Key_Home);
        Type("XY");
        // Changes to the hexadecimal area with the caret still at byte 2, where the two digits 7
        // and F then make one byte.
        Press(Qt::Key_Tab, Qt::ControlModifier);
        Type("7F");
        ASSERT_TRUE(m_view->m_pHexEdit->m_bModified);
    }

    static std::vector<std::uint8_t> Edited(std::uint64_t sector)
    {
        // The expected counterpart of EditShownSector. Sector 7250 is 0x1C52 and begins 52 1C 00;
        // edited, it begins 58 59 7F.
        std::vector<std::uint8_t> bytes = PatternSector(sector);
        bytes[0] = 'X';
        bytes[1] = 'Y';
        bytes[2] = 0x7F;
        return bytes;
    }
};

TEST_F(ViewDiskWrites, TwoYesWriteExactlyTheSectorShownAndLogIt)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    GoTo(7'250);
    // Taken before the edit and used twice: to find the sectors that changed, and for the checksum
    // of the old contents.
    const QByteArray before = ReadWholeFile(Path("disk.img"));
    EditShownSector();
    {
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        Press(Qt::Key_Down, Qt::ControlModifier);
        // Fatal, because the loop and the texts below are meaningful only if both questions were
        // asked.
        ASSERT_EQ(answerer.SeenBoxes().size(), 2u);
        EXPECT_EQ(answerer.Texts(), (std::vector<QString>{"Do you want to save modifications", "Do you really want a save"}));
        for (const CBoxAnswerer::Seen& box : answerer.SeenBoxes()) {
            EXPECT_EQ(box.icon, QMessageBox::Question);
            EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
            // The default is No, so a box beyond an answerer's plan, or one closed carelessly by a
            // user, does not lead to a write.
            EXPECT_EQ(box.defaultButton, QMessageBox::No);
            EXPECT_EQ(box.caption, QStringLiteral("sectorix"));
        }
    }
    const QByteArray after = ReadWholeFile(Path("disk.img"));
    EXPECT_EQ(DifferingSectors(before, after), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{7'250, 7'251}}));
    EXPECT_EQ(ReadFileSector(Path("disk.img"), 7'250), Edited(7'250));
    // The step went on to the next sector, which is shown unchanged.
    EXPECT_EQ(view->m_nSector, 7'251u);
    EXPECT_EQ(Shown(), PatternSector(7'251));
    EXPECT_FALSE(view->m_pHexEdit->m_bModified);

    // One write gives one record; the step to the next sector and the read that followed leave
    // none.
    const std::vector<CLogRecord> events = m_log->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Field("SYSLOG_IDENTIFIER"), "sectorix") << events[0];
    EXPECT_NE(events[0].Message().find("The application has modify the sector 7250 contents on disk 2"), std::string::npos)
        << events[0];
    EXPECT_NE(events[0].Message().find("event 0x40000002"), std::string::npos) << events[0];
    // The record names the bytes written and what they were before.
    const auto sha256 = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    };
    EXPECT_EQ(events[0].Field("SECTORIX_DEVICE"), Path("disk.img").toStdString());
    // The offset is in bytes: 7250 * 512 = 3712000.
    EXPECT_EQ(events[0].Field("SECTORIX_OFFSET"), std::to_string(7'250 * 512));
    EXPECT_EQ(events[0].Field("SECTORIX_SECTOR_SIZE"), "512");
    // mid cuts the 512 bytes of that sector out of the whole image, so the record is checked
    // against the file and not against the window.
    EXPECT_EQ(events[0].Field("SECTORIX_SHA256_BEFORE"), sha256(before.mid(7'250 * 512, 512)));
    EXPECT_EQ(events[0].Field("SECTORIX_SHA256_AFTER"), sha256(after.mid(7'250 * 512, 512)));
}

// Answers to give and the number of boxes they should lead to. A No to the first question must
// keep the second from being asked, hence 1 there and 2 when the No comes second.
struct DeclineCase
{
    const char* name;
    std::vector<QMessageBox::StandardButton> answers;
    std::size_t questions;
};

void PrintTo(const DeclineCase& c, std::ostream* out)
{
    *out << c.name;
}

class ViewDiskDeclines : public ViewDiskWrites, public testing::WithParamInterface<DeclineCase>
{
};

TEST_P(ViewDiskDeclines, NothingIsWrittenOrLoggedAndTheReadGoesOn)
{
    const DeclineCase& c = GetParam();
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    // The last sector of the first track, so the step that follows the refusal also has to carry
    // into the next head, to sector 63.
    GoTo(62);
    const QByteArray before = ReadWholeFile(Path("disk.img"));
    EditShownSector();
    {
        CBoxAnswerer answerer(c.answers);
        Press(Qt::Key_Down, Qt::ControlModifier);
        EXPECT_EQ(answerer.SeenBoxes().size(), c.questions);
    }
    // The whole file is compared, which would also catch a write to a wrong sector.
    EXPECT_EQ(ReadWholeFile(Path("disk.img")), before);
    EXPECT_TRUE(m_log->Take().empty());
    // Refusing the write gives up the edit but not the movement that caused the question.
    EXPECT_EQ(view->m_nSector, 63u);
    EXPECT_EQ(Shown(), PatternSector(63));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ViewDiskDeclines,
    testing::Values(DeclineCase{"NoToTheFirstQuestion", {QMessageBox::No}, 1},
                    DeclineCase{"NoToTheSecondQuestion", {QMessageBox::Yes, QMessageBox::No}, 2},
                    DeclineCase{"EscapeTakesTheDefaultNo", {QMessageBox::NoButton}, 1}),
    [](const testing::TestParamInfo<DeclineCase>& info) { return std::string(info.param.name); });

TEST_F(ViewDiskWrites, FrenchQuestions)
{
    // Stands for the whole test, unlike in the test of the window's names: the questions are made
    // when they are asked, long after the opening.
    const CLanguageGuard french(Language::French);
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    EditShownSector();
    {
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::No});
        Press(Qt::Key_Down, Qt::ControlModifier);
        EXPECT_EQ(answerer.Texts(), (std::vector<QString>{"Voulez-vous enregistrer les modifications", "Vous etes surs ?"}));
    }
    EXPECT_EQ(ReadFileSector(Path("disk.img"), 0), PatternSector(0));
}

TEST_F(ViewDiskWrites, EnterReadingTheSameSectorAgainOffersTheWriteFirst)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    GoTo(9);
    const QByteArray before = ReadWholeFile(Path("disk.img"));
    EditShownSector();
    // The field still names sector 9, so Enter asks for the sector that is being edited.
    view->m_pSectorEdit->setFocus(Qt::OtherFocusReason);
    {
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        Press(Qt::Key_Return);
        EXPECT_EQ(answerer.SeenBoxes().size(), 2u);
    }
    EXPECT_EQ(DifferingSectors(before, ReadWholeFile(Path("disk.img"))),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{9, 10}}));
    // The order matters: the write is done before the sector is read again, so the bytes read back
    // from the disk are the edited ones.
    EXPECT_EQ(Shown(), Edited(9));
    EXPECT_EQ(m_log->Take().size(), 1u);
}

TEST_F(ViewDiskWrites, SectorPastFourGiSectorsIsWrittenAndLoggedByItsFullNumber)
{
    // 2 TiB and a little, sparse: a lettered drive whose sector numbers need 33 bits.
    constexpr std::uint64_t kSectors = 4'294'967'310ULL;
    // This is 2^32 + 5, which cut to 32 bits would be 5. That is why sector 5 is patterned too,
    // besides the target and its two neighbours.
    constexpr std::uint64_t kTarget = 4'294'967'301ULL;
    const QString image = Path("large.img");
    // The file system may refuse a file of this length. That says nothing about the window, so the
    // case is skipped.
    if (!MakeImage(image, kSectors, {5, kTarget - 1, kTarget, kTarget + 1}))
        GTEST_SKIP() << "the temporary folder cannot hold a sparse 2 TiB file";
    CViewDisk* view = Open(MakeDisk(image, {kSectors, 0, 0}, "D"));
    ASSERT_TRUE(view->IsOpen());
    GoTo(kTarget);
    ASSERT_EQ(view->m_nSector, kTarget);
    EXPECT_EQ(Shown(), PatternSector(kTarget));
    EditShownSector();
    {
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        Press(Qt::Key_Down, Qt::ControlModifier);
    }
    EXPECT_EQ(ReadFileSector(image, kTarget), Edited(kTarget));
    EXPECT_EQ(ReadFileSector(image, kTarget - 1), PatternSector(kTarget - 1));
    EXPECT_EQ(ReadFileSector(image, kTarget + 1), PatternSector(kTarget + 1));
    // The sector that 32 bits would name.
    EXPECT_EQ(ReadFileSector(image, 5), PatternSector(5));
    const std::vector<CLogRecord> events = m_log->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].Message().find("sector 4294967301 contents on disk D"), std::string::npos) << events[0];
}

TEST_F(ViewDiskWrites, ReadErrorShowsQuestionMarksAndRefusesTyping)
{
    // The geometry claims 20 cylinders; the image holds 10 of them.
    const QString image = Path("short.img");
    // 10080 sectors, so the last one the geometry allows, 20159, lies far behind the end of the
    // file.
    ASSERT_TRUE(MakeImage(image, kHardDiskSectors / 2));
    CViewDisk* view = Open(MakeDisk(image, kHardDisk));
    ASSERT_TRUE(view->IsOpen());
    const QByteArray before = ReadWholeFile(image);
    {
        CBoxAnswerer answerer;
        GoTo(kHardDiskLastSector);
        ASSERT_EQ(answerer.SeenBoxes().size(), 1u);
        EXPECT_EQ(answerer.SeenBoxes()[0].text, QStringLiteral("Cannot read"));
        EXPECT_EQ(answerer.SeenBoxes()[0].icon, QMessageBox::Information);
        EXPECT_EQ(answerer.SeenBoxes()[0].buttons, QMessageBox::Ok);
    }
    // A failed read still moves the window: fields and sector number name the place asked for, and
    // a further step starts from there.
    EXPECT_EQ(view->m_nSector, kHardDiskLastSector);
    // The whole buffer is filled, so no byte of the sector shown before can be taken for data of
    // this one.
    EXPECT_EQ(Shown(), std::vector<std::uint8_t>(512, '?'));
    EXPECT_TRUE(view->m_pHexEdit->m_bReadOnly);
    FocusDump();
    Type("AB");
    EXPECT_FALSE(view->m_pHexEdit->m_bModified);
    EXPECT_EQ(Shown(), std::vector<std::uint8_t>(512, '?'));

    GoTo(100);
    // The lock came from the failed read and goes with the next good one. On a device opened
    // read-only it has to stay.
    EXPECT_FALSE(view->m_pHexEdit->m_bReadOnly);
    EXPECT_EQ(Shown(), PatternSector(100));
    FocusDump();
    Type("A");
    EXPECT_TRUE(view->m_pHexEdit->m_bModified);
    // The last letter is still in the window alone, and the teardown answers No for it.
    EXPECT_EQ(ReadWholeFile(image), before);
}

TEST_F(ViewDiskWrites, SectorStraddlingTheEndIsAFailedRead)
{
    // The last 512-byte sector is cut to 100 bytes.
    const QString image = Path("cut.img");
    ASSERT_TRUE(MakeImage(image, 64));
    {
        QFile file(image);
        // The length becomes 63 * 512 + 100 = 32356 bytes, while the geometry below still counts
        // 64 sectors.
        ASSERT_TRUE(file.resize(63 * 512 + 100));
    }
    CViewDisk* view = Open(MakeDisk(image, {64, 0, 0}, "E"));
    ASSERT_TRUE(view->IsOpen());
    CBoxAnswerer answerer;
    GoTo(63);
    EXPECT_EQ(answerer.Texts(), (std::vector<QString>{"Cannot read"}));
    // The 100 bytes that are there are not shown in part; a sector that cannot be read whole
    // counts as failed.
    EXPECT_EQ(Shown(), std::vector<std::uint8_t>(512, '?'));
}

// --- Closing -----------------------------------------------------------------------------

TEST_F(ViewDiskWrites, QuitWithAChangeAsksThenGivesTheSelectorBack)
{
    CTestDisk* disk = MakeDisk(MakeHardDiskImage(), kHardDisk);
    CViewDisk* view = Open(disk);
    ASSERT_TRUE(view->IsOpen());
    // Disabled while the window is open, so the checks after the close show a real change.
    EXPECT_FALSE(disk->m_pButton->isEnabled());
    const QByteArray before = ReadWholeFile(Path("disk.img"));
    EditShownSector();
    {
        // The first answer alone must not start a write, so this plan says Yes and then No.
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::No});
        QTest::mouseClick(CTemplateDialog::Control(view, CViewDisk::kQuit), Qt::LeftButton);
        EXPECT_EQ(answerer.SeenBoxes().size(), 2u);
    }
    // The window is hidden at once, while the object lives on until its deletion event is sent in
    // the next step.
    EXPECT_FALSE(view->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_view.isNull());
    EXPECT_EQ(disk->m_pView, nullptr);
    EXPECT_TRUE(disk->m_pButton->isEnabled());
    // Asked of the main window and not of the application, so it holds whether or not that window
    // is the active one.
    EXPECT_EQ(m_main.focusWidget(), disk->m_pButton);
    EXPECT_EQ(ReadWholeFile(Path("disk.img")), before);
}

TEST_F(ViewDiskWrites, ClosingTheWindowWithAChangeWritesItOnTwoYes)
{
    CTestDisk* disk = MakeDisk(MakeHardDiskImage(), kHardDisk);
    CViewDisk* view = Open(disk);
    ASSERT_TRUE(view->IsOpen());
    const QByteArray before = ReadWholeFile(Path("disk.img"));
    EditShownSector();
    {
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        // Closing through the window system takes the same path as Quit: the questions are asked
        // inside this call.
        view->close();
        EXPECT_EQ(answerer.SeenBoxes().size(), 2u);
    }
    // The write agreed to may still be running when close returns, and the file must not be
    // compared before it has ended.
    WaitIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_view.isNull());
    EXPECT_EQ(DifferingSectors(before, ReadWholeFile(Path("disk.img"))),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}}));
    EXPECT_EQ(m_log->Take().size(), 1u);
    EXPECT_TRUE(disk->m_pButton->isEnabled());
}

TEST_F(ViewDiskTest, EscapeClosesAnUnchangedWindowWithoutAQuestion)
{
    CTestDisk* disk = MakeDisk(MakeHardDiskImage(), kHardDisk);
    CViewDisk* view = Open(disk);
    ASSERT_TRUE(view->IsOpen());
    // Has no plan and serves as a witness: a question asked here would be answered and recorded.
    CBoxAnswerer answerer;
    view->m_pSectorEdit->setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_view.isNull());
    EXPECT_TRUE(answerer.SeenBoxes().empty());
    EXPECT_TRUE(disk->m_pButton->isEnabled());
}

TEST_F(ViewDiskTest, SelectorOpensOneWindowPerDrive)
{
    CTestDisk* disk = MakeDisk(MakeHardDiskImage(), kHardDisk);
    // Clicks the real selector instead of using Open, so the disk's own way of making the window
    // is under test.
    QTest::mouseClick(disk->m_pButton, Qt::LeftButton);
    // Kept in m_view so that the teardown closes this window like the others.
    m_view = CViewDisk::Of(disk);
    ASSERT_FALSE(m_view.isNull());
    EXPECT_TRUE(m_view->IsOpen());
    EXPECT_TRUE(m_view->isVisible());
    EXPECT_FALSE(disk->m_pButton->isEnabled());
    // The selector is disabled by now, so the second click must not lead to a second window.
    QTest::mouseClick(disk->m_pButton, Qt::LeftButton);
    EXPECT_EQ(CViewDisk::Of(disk), m_view.data());
    EXPECT_EQ(m_main.findChildren<CViewDisk*>().size(), 1);
}

// --- Search messages ------------------------------------------------------------------

TEST_F(ViewDiskTest, SearchHitMovesToItsSectorAndCaret)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    // The test plays the search by posting its messages; the window cannot tell the difference.
    CPostedMessage::Post(view, WM_FIND_STARTED, 0, 0);
    QCoreApplication::sendPostedEvents(view);
    // The fields are locked during a search, because the hits move them.
    EXPECT_FALSE(view->m_pSectorEdit->isEnabled());
    EXPECT_FALSE(view->m_pHeadEdit->isEnabled());
    EXPECT_TRUE(CTemplateDialog::Control(view, CViewDisk::kStopButton)->isEnabled());

    CPostedMessage::Post(view, WM_FIND_PROGRESS, 3, 40);
    // The first number is the offset inside the sector and the second the sector: byte 300 of
    // sector 1000.
    CPostedMessage::Post(view, WM_FIND_HIT, 300, 1'000);
    // Delivers both messages in the order in which they were posted; the read started by the hit
    // is waited for in the next line.
    QCoreApplication::sendPostedEvents(view);
    WaitIdle();
    EXPECT_EQ(Fields(), (CSectorAddress{55, 15, 0}));
    EXPECT_EQ(view->m_nSector, 1'000u);
    EXPECT_EQ(Shown(), PatternSector(1'000));
    // The caret must be set after the sector has been shown, or the new contents would come in
    // with the caret elsewhere.
    EXPECT_EQ(view->m_pHexEdit->m_nCaret, 300);
    // 300 is 12C in hexadecimal, right-aligned in six places.
    EXPECT_EQ(LabelText(CViewDisk::kOffsetText), QStringLiteral("   12C"));
    EXPECT_EQ(view->m_pProgress->m_nPos, 40u);
    auto* next = CTemplateDialog::Control(view, CViewDisk::kNextButton);
    EXPECT_TRUE(next->isEnabled());
    // With the focus on Next, the user can go on to the following hit from the keyboard.
    EXPECT_TRUE(next->hasFocus());

    QTest::mouseClick(CTemplateDialog::Control(view, CViewDisk::kStopButton), Qt::LeftButton);
    EXPECT_TRUE(view->m_pSectorEdit->isEnabled());
    EXPECT_TRUE(view->m_pHeadEdit->isEnabled());
    EXPECT_TRUE(view->m_pTrackEdit->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(CTemplateDialog::Control(view, CViewDisk::kStopButton)->isEnabled());
    // Stop puts the window back as it was before the search: fields free, both buttons disabled
    // and the bar empty.
    EXPECT_EQ(view->m_pProgress->m_nPos, 0u);
}

TEST_F(ViewDiskTest, HitOnAMinimisedWindowStartsTheFlashingUntilNext)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    view->showMinimized();
    ASSERT_TRUE(view->isMinimized());
    CPostedMessage::Post(view, WM_FIND_HIT, 0, 5);
    // The first number carries its top bit besides the 8. The caret check below shows that this
    // bit must not become part of the offset.
    CPostedMessage::Post(view, WM_FIND_HIT, 0x80000000u | 8, 6);
    QCoreApplication::sendPostedEvents(view);
    WaitIdle();
    EXPECT_TRUE(view->m_bTimerOn);
    // Both hits were waiting before the first read could be shown, and the later one decides where
    // the window ends up.
    EXPECT_EQ(view->m_nSector, 6u);
    EXPECT_EQ(view->m_pHexEdit->m_nCaret, 8);
    // Next can be clicked only in a window that is on the screen.
    view->showNormal();
    QTest::mouseClick(CTemplateDialog::Control(view, CViewDisk::kNextButton), Qt::LeftButton);
    EXPECT_FALSE(view->m_bTimerOn);
    EXPECT_FALSE(CTemplateDialog::Control(view, CViewDisk::kNextButton)->isEnabled());
}

bool ProcessHasLoaded(const char* library)
{
    // On Linux this file lists what is mapped into the process, shared libraries included. If it
    // cannot be read the answer is false, as for a library that is not there.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// An open view, and the program around it, does without Qt Multimedia until the first hit
// sound plays.
TEST_F(ViewDiskTest, QtMultimediaLoadsOnlyWithTheFirstHitSound)
{
    // A library once loaded stays for the rest of this process, so the state before the first
    // sound can no longer be seen.
    if (CLazySound::IsModuleLoaded())
        GTEST_SKIP() << "an earlier case of this test process played the sound already";
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    EXPECT_FALSE(ProcessHasLoaded("libQt6Multimedia"));
    // Minimised, because the sound goes with a hit that the user cannot see.
    view->showMinimized();
    CPostedMessage::Post(view, WM_FIND_HIT, 0, 5);
    QCoreApplication::sendPostedEvents(view);
    WaitIdle();
    EXPECT_TRUE(CLazySound::IsModuleLoaded());
    // The class's own flag and the process map are compared with the same event, so the flag
    // cannot merely claim the loading.
    EXPECT_TRUE(ProcessHasLoaded("libQt6Multimedia"));
}

TEST_F(ViewDiskTest, HitWhileAQuestionIsOpenIsDropped)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    FocusDump();
    // One changed byte is enough to make the step below ask its question.
    Type("Z");
    const QByteArray before = ReadWholeFile(Path("disk.img"));
    // The hit arrives while the first question is open: it moves the fields, but starts no
    // read of its own and so asks no question of its own.
    CPostedMessage::Post(view, WM_FIND_HIT, 0, 500);
    // The plan holds one answer, but a second box would be recorded as well and show in the count.
    CBoxAnswerer answerer({QMessageBox::No});
    Press(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(answerer.SeenBoxes().size(), 1u);
    // The step itself aimed at sector 1. The read that follows the No goes by the fields as they
    // stand then, and the hit has set them to 500.
    EXPECT_EQ(view->m_nSector, 500u);
    EXPECT_EQ(Shown(), PatternSector(500));
    EXPECT_EQ(ReadWholeFile(Path("disk.img")), before);
}

// --- A failing disk ---------------------------------------------------------------------

// A disk whose sectors 100 to 107 fail, each after two seconds: nbdkit serving an image the
// test made through a shell plugin, seen as a file through nbdfuse.
constexpr std::uint64_t kSlowDiskSectors = 400;

// Returns null and a reason when the disk cannot be set up, so that the caller can skip instead of
// fail.
std::unique_ptr<Fixtures::CNbdDevice> StartSlowFailingDisk(const QTemporaryDir& dir, std::string* why)
{
    const QString image = dir.filePath(QStringLiteral("slow-backing.img"));
    const QString scriptPath = dir.filePath(QStringLiteral("slow-disk.sh"));
    if (!MakeImage(image, kSlowDiskSectors)) {
        *why = "cannot make the backing image";
        return nullptr;
    }
    QFile script(scriptPath);
    script.open(QIODevice::WriteOnly);
    // In pread, $3 is the count and $4 the offset. A request fails if it starts before %2 = 55296
    // and ends after %3 = 51200: sector 100 starts at 51200 and fails, sector 99 ends exactly
    // there and is read, sector 108 starts at 55296 and is read. Exit status 3 answers no, and 2
    // says that the method is not provided. The "%s" of stat has no digit and is left alone by
    // arg.
    script.write(QStringLiteral(R"(#!/bin/sh
image='%1'
case "$1" in
  get_size) stat -c %s "$image" ;;
  pread)
    if [ "$4" -lt %2 ] && [ $(($4 + $3)) -gt %3 ]; then sleep 2; echo "EIO bad sector" >&2; exit 1; fi
    dd if="$image" skip="$4" count="$3" iflag=skip_bytes,count_bytes status=none ;;
  can_write) exit 3 ;;
  thread_model) echo serialize_requests ;;
  *) exit 2 ;;
esac
)").arg(image).arg(108 * 512).arg(100 * 512).toUtf8());
    // Closed before it is used: the text has to be on the file, and Linux refuses to run a file
    // that is still open for writing.
    script.close();
    // The plugin runs the script as a program, which needs the owner's right to execute it.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Fixtures::CNbdDevice::Setup setup;
    setup.plugin = "sh";
    setup.parameters = {scriptPath.toStdString()};
    setup.readOnly = true;
    return Fixtures::CNbdDevice::Start(dir.path().toStdString(), setup, why);
}

// Stepping onto a sector that fails slowly: the window repaints and moves and the event
// loop runs meanwhile, one "Cannot read" comes, and the next step past the bad sectors reads
// normally. Quit while such a read hangs closes the window at once.
TEST_F(ViewDiskTest, SlowFailingSectorsNeverFreezeTheWindow)
{
    if (const auto why = Fixtures::CNbdDevice::Unavailable(false))
        GTEST_SKIP() << *why;
    std::string why;
    const auto slow = StartSlowFailingDisk(m_dir, &why);
    if (!slow)
        GTEST_SKIP() << why;
    CViewDisk* view = Open(MakeDisk(QString::fromStdString(slow->FilePath()), CSectorGeometry{kSlowDiskSectors, 0, 0}, "D"));
    ASSERT_TRUE(view->IsOpen());
    // The last sector before the bad ones, so one step down leads onto the first of them.
    GoTo(99);
    ASSERT_EQ(Shown(), PatternSector(99));

    // Lives to the end of the test, so it counts the boxes of all the steps that follow.
    CBoxAnswerer answerer;
    FocusDump();
    // keyClick and not Press, because the state during the failing read is what is looked at.
    QTest::keyClick(m_view->windowHandle(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(view->m_pSectorEdit->text(), QStringLiteral("100")) << "the field shows the sector asked for at once";
    // Counts the turns of the event loop; a window blocked in the read would let the timer fire
    // hardly at all.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    const QPoint moved = view->pos() + QPoint(30, 20);
    view->move(moved);
    QTest::qWait(500);
    // Half a second has passed and the failure takes two, so the read must still be under way.
    EXPECT_TRUE(view->IsPending());
    // 500 ms at one tick per 10 ms make about 50; asking for 20 leaves room for a busy machine.
    EXPECT_GE(ticks, 20) << "the event loop ran while the read was pending";
    EXPECT_EQ(view->pos(), moved);
    // repaint draws at once, inside the call, so it would hang here if painting had to wait for
    // the device.
    view->repaint();
    WaitIdle();
    EXPECT_EQ(answerer.Texts(), (std::vector<QString>{QStringLiteral("Cannot read")}));
    EXPECT_EQ(view->m_nSector, 100u);
    EXPECT_EQ(Shown(), std::vector<std::uint8_t>(512, '?'));

    // The message box has taken the activation, and without it the dump would not get the next
    // key.
    Activate();
    FocusDump();
    Press(Qt::Key_PageDown, Qt::ControlModifier);
    // 100 + 10 = 110 is past the last bad sector, 107, so the read is quick and adds no second
    // message.
    EXPECT_EQ(view->m_nSector, 110u);
    EXPECT_EQ(Shown(), PatternSector(110));
    EXPECT_EQ(answerer.SeenBoxes().size(), 1u);

    view->GoToSector(104);
    view->m_pSectorEdit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(m_view->windowHandle(), Qt::Key_Return);
    // The Escape below proves something only if the read of sector 104 is still hanging.
    ASSERT_TRUE(view->IsPending());
    QTest::keyClick(m_view->windowHandle(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_view.isNull()) << "Quit does not wait for the hanging read";
}

// --- Loop devices -------------------------------------------------------------------------

class ViewDiskLoop : public ViewDiskWrites
{
protected:
    void SetUp() override
    {
        // Skipping here leaves out the test's body, but the teardown still runs; it then finds
        // neither a view nor a disk to remove.
        if (!Fixtures::IsRoot())
            GTEST_SKIP() << "loop devices need root";
        ViewDiskWrites::SetUp();
    }
};

TEST_F(ViewDiskLoop, WriteReachesTheBackingImageAtThatSectorOnly)
{
    const QString image = MakeHardDiskImage();
    std::string why;
    const auto loop = Fixtures::CLoopDevice::Attach(image.toStdString(), "", false, &why);
    ASSERT_TRUE(loop) << why;
    CViewDisk* view = Open(MakeDisk(QString::fromStdString(loop->Path()), kHardDisk, "3"));
    ASSERT_TRUE(view->IsOpen());
    EXPECT_FALSE(view->m_bReadOnly);
    // Sector 62, head 15, track 0, the last of its cylinder.
    GoTo(1'007);
    EXPECT_EQ(Shown(), PatternSector(1'007));
    // Read from the image behind the device and not through the device, so the comparison shows
    // what has arrived in the file.
    const QByteArray before = ReadWholeFile(image);
    EditShownSector();
    {
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        Press(Qt::Key_PageDown, Qt::ControlModifier);
    }
    // The window lets go of the device before the file behind it is compared.
    delete m_view.data();
    EXPECT_EQ(DifferingSectors(before, ReadWholeFile(image)),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1'007, 1'008}}));
    EXPECT_EQ(ReadFileSector(image, 1'007), Edited(1'007));
    const std::vector<CLogRecord> events = m_log->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].Message().find("sector 1007 contents on disk 3"), std::string::npos) << events[0];
}

TEST_F(ViewDiskLoop, ReadOnlyDeviceOpensWithoutAMessageAndRefusesTyping)
{
    const QString image = MakeHardDiskImage();
    std::string why;
    const auto loop = Fixtures::CLoopDevice::Attach(image.toStdString(), "--read-only", false, &why);
    ASSERT_TRUE(loop) << why;
    CBoxAnswerer answerer;
    CViewDisk* view = Open(MakeDisk(QString::fromStdString(loop->Path()), kHardDisk, "3"));
    ASSERT_TRUE(view->IsOpen());
    // A refusal to open for writing is no failure: the window falls back to reading and shows its
    // state in the flags, without a box.
    EXPECT_TRUE(answerer.SeenBoxes().empty());
    EXPECT_TRUE(view->m_bReadOnly);
    EXPECT_TRUE(view->m_pHexEdit->m_bReadOnly);
    GoTo(64);
    // A good read lifts the lock that a failed read had set, but it must not lift the one that
    // comes from the device.
    EXPECT_TRUE(view->m_pHexEdit->m_bReadOnly);
    FocusDump();
    Type("AB");
    // Tries the hexadecimal area as well, since both areas accept typing on a writable device.
    Press(Qt::Key_Tab, Qt::ControlModifier);
    Type("12");
    EXPECT_FALSE(view->m_pHexEdit->m_bModified);
    EXPECT_EQ(Shown(), PatternSector(64));
    Press(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(view->m_nSector, 65u);
    // Nothing was changed, so leaving the sector asks no question.
    EXPECT_TRUE(answerer.SeenBoxes().empty());
}

TEST_F(ViewDiskLoop, FailedWriteSaysSoAndLogsNothing)
{
    // A tmpfs with no room left: the image's holes cannot be filled, so a write fails.
    const QString mountPoint = Path("full");
    const Fixtures::CTmpfsMount mount(mountPoint.toStdString(), "size=1m");
    if (!mount.IsMounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const QString image = mountPoint + QStringLiteral("/sparse.img");
    // 65536 sectors make 32 MiB in a file system of 1 MiB. This works because only sector 0 is
    // written; the rest are holes.
    ASSERT_TRUE(MakeImage(image, 64 * 1024, {0}));
    {
        QFile filler(mountPoint + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'F');
        // QFile buffers what is written, so a full disk may show only in flush. The loop ends at
        // the first failure of either call.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    CViewDisk* view = Open(MakeDisk(image, {64 * 1024, 0, 0}, "F"));
    ASSERT_TRUE(view->IsOpen());
    // Lies in a hole: it reads as zeros without taking room, but writing it needs a block that is
    // no longer there.
    GoTo(40'000);
    const QByteArray before = ReadWholeFile(image);
    EditShownSector();
    {
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        Press(Qt::Key_Down, Qt::ControlModifier);
        // The failure is told after both questions have been answered, as a third box that gets
        // its default button.
        EXPECT_EQ(answerer.Texts(), (std::vector<QString>{"Do you want to save modifications",
                                                          "Do you really want a save", "Cannot write"}));
        // Guards the index: if the comparison above has failed, there may be no third box.
        if (answerer.SeenBoxes().size() == 3) {
            EXPECT_EQ(answerer.SeenBoxes()[2].icon, QMessageBox::Information);
        }
    }
    EXPECT_TRUE(m_log->Take().empty());
    // The step goes on after a failed write, as it does after a refused one.
    EXPECT_EQ(view->m_nSector, 40'001u);
    // Closed here and not in the teardown, because the mount is a local of this function and is
    // gone by then.
    delete m_view.data();
    EXPECT_EQ(ReadWholeFile(image), before);
}

}  // namespace

namespace {

// F4 shows the drive's journalled writes; Restore asks the two questions and puts the sector
// back as it was, and the undo reaches the system log like the write.
TEST_F(ViewDiskWrites, HistoryRestoresAWriteAfterTheTwoQuestions)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    GoTo(7'250);
    // The state the restore has to bring back, byte for byte over the whole image.
    const QByteArray pristine = ReadWholeFile(Path("disk.img"));
    EditShownSector();
    {
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        Press(Qt::Key_Down, Qt::ControlModifier);
        ASSERT_TRUE(WaitForView(view));
    }
    ASSERT_EQ(ReadFileSector(Path("disk.img"), 7'250), Edited(7'250));

    QStringList rows;
    bool restoreEnabled = false;
    // The history is modal: it is looked at and answered from the event loop it runs.
    QTimer chooser;
    chooser.setInterval(5);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        // While a message box is in front the cast gives null, so this timer handles the history
        // alone and the answerer handles the boxes alone.
        auto* history = qobject_cast<CWriteHistory*>(QApplication::activeModalWidget());
        if (!history || !history->isVisible() || history->property("answered").toBool())
            return;
        // Set before the click, because Restore leads to questions with event loops of their own,
        // in which this timer goes on firing.
        history->setProperty("answered", true);
        auto* list = CTemplateDialog::Control<QListWidget>(history, CWriteHistory::kList);
        // The rows are copied while the dialog is open, as it is gone when the test looks at them.
        for (int row = 0; list && row < list->count(); ++row)
            rows << list->item(row)->text();
        auto* restore = CTemplateDialog::Control<QPushButton>(history, CWriteHistory::kRestore);
        restoreEnabled = restore && restore->isEnabled();
        if (restoreEnabled)
            restore->click();
    });
    chooser.start();
    {
        // A new answerer for the restore: the plan of the first one was used up by the write.
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        // The boxes of the write took the activation away.
        Activate();
        QTest::keyClick(view, Qt::Key_F4);
        // The restore is finished later than its questions, so the test waits first for the
        // answers and then for the view.
        ASSERT_TRUE(QTest::qWaitFor([&answerer] { return answerer.SeenBoxes().size() >= 2; }, 10000));
        ASSERT_TRUE(WaitForView(view));
        EXPECT_EQ(answerer.Texts(), (std::vector<QString>{"Do you want to save modifications", "Do you really want a save"}));
    }
    chooser.stop();
    // The rows were taken before the undo was made, so the list holds the first write alone.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].contains(QStringLiteral(" 7250 "))) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral(" written"))) << rows[0].toStdString();
    EXPECT_TRUE(restoreEnabled);
    EXPECT_EQ(ReadWholeFile(Path("disk.img")), pristine);
    const std::vector<CLogRecord> events = m_log->Take();
    // The first record belongs to the edit and the second to the undo, which is itself a write to
    // the disk.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Field("SECTORIX_SECTOR"), "7250");
    // The undo's contents after the write are those from before the edit, taken from the pristine
    // copy.
    EXPECT_EQ(events[1].Field("SECTORIX_SHA256_AFTER"),
              QCryptographicHash::hash(pristine.mid(7'250 * 512, 512), QCryptographicHash::Sha256).toHex().toStdString());
}

// The history speaks the window's language; only a view that may write offers Restore.
TEST(WriteHistoryWindow, FrenchStatesAndRestoreOnlyWhereTheViewMayWrite)
{
    const CLanguageGuard french(Language::French);
    CJournalRecord record;
    record.id = "0123456789abcdef-1";
    record.path = "/img/disk.img";
    // A SHA-256 checksum has 64 hexadecimal digits; equal letters make it easy to find at the end
    // of the row.
    record.shaAfter = std::string(64, 'b');
    record.state = JournalState::NotWritten;
    for (const bool restorable : {true, false}) {
        // Built directly from one record, without a disk or a view, because only the texts and the
        // button are under test.
        CWriteHistory history(nullptr, {record}, restorable);
        EXPECT_EQ(history.windowTitle(), QStringLiteral("Historique des écritures"));
        auto* list = CTemplateDialog::Control<QListWidget>(&history, CWriteHistory::kList);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), 1);
        EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral(" - ") + QString(64, QLatin1Char('b')) +
                                                  QStringLiteral(" non écrit")))
            << list->item(0)->text().toStdString();
        // The record is the same in both rounds, so the button can depend on nothing but the flag.
        EXPECT_EQ(CTemplateDialog::Control<QPushButton>(&history, CWriteHistory::kRestore)->isEnabled(), restorable);
        // The record counts as chosen although no row was clicked.
        EXPECT_EQ(history.Chosen()->id, record.id);
    }
}

// A write the system log does not take is made all the same; the window says so once.
TEST_F(ViewDiskWrites, SystemLogThatTakesNothingIsToldOnceAndTheWriteStands)
{
    CViewDisk* view = OpenHardDisk();
    ASSERT_TRUE(view->IsOpen());
    // Replaces the sink that Open had set by a path where no socket exists, so sending a record
    // fails.
    view->m_strLogSocket = Path("nobody.socket").toStdString();
    for (int write = 0; write < 2; ++write) {
        SCOPED_TRACE(write);
        // The step after the first write has shown sector 101 already; going there again puts both
        // rounds through the same start.
        GoTo(100 + write);
        // The first edit left the caret in the hexadecimal area: the second one starts from the characters.
        if (write == 1) {
            FocusDump();
            Press(Qt::Key_Tab, Qt::ControlModifier);
        }
        EditShownSector();
        CBoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Yes});
        Press(Qt::Key_Down, Qt::ControlModifier);
        ASSERT_TRUE(WaitForView(view));
        std::vector<QString> expected{"Do you want to save modifications", "Do you really want a save"};
        if (write == 0)
            expected.push_back("The system log did not take the record of the write; the undo journal of Sectorix holds it");
        // The note comes once the write is done, with the next sector's read still to show.
        QTest::qWaitFor([&] { return answerer.SeenBoxes().size() >= expected.size(); }, 5000);
        // Leaves time for a box too many. In the second round that would be a repeated note about
        // the log, which must not come.
        QTest::qWait(100);
        ASSERT_TRUE(WaitForView(view));
        EXPECT_EQ(answerer.Texts(), expected);
        EXPECT_EQ(ReadFileSector(Path("disk.img"), 100 + write), Edited(100 + write));
    }
}

// `--read-only` (or the setting): the dump refuses typing on a writable image, and the title
// says why.
TEST_F(ViewDiskWrites, ReadOnlyModeRefusesTypingAndSaysSoInTheTitle)
{
    CViewDisk::SetReadOnlyMode(true);
    CViewDisk* view = OpenHardDisk();
    // Put back at once so that later tests of this process open writable windows; this window
    // keeps the mode it was opened with.
    CViewDisk::SetReadOnlyMode(false);
    ASSERT_TRUE(view->IsOpen());
    EXPECT_EQ(view->windowTitle(), Path("disk.img") + QStringLiteral(" (read-only)"));
    // The image itself could be written, so the flag can come from the mode alone.
    EXPECT_TRUE(view->m_bReadOnly);
    const std::vector<std::uint8_t> read = Shown();
    FocusDump();
    Type("AB");
    EXPECT_FALSE(view->m_pHexEdit->m_bModified);
    EXPECT_EQ(Shown(), read);
}

}  // namespace
