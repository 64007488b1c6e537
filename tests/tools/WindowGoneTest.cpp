// A sector view that goes while one of its message boxes or tool dialogs is open: deleted
// as its drive object deletes it, or closed by its Quit pressed through the accessibility
// interface (which reaches a window under a modal box, as a screen reader or switch access
// does). The box or dialog goes with the window, nothing is written, the drive's selector
// comes back, and the program goes on.
#include "ModalHand.h"
#include "NtfsTestRecords.h"
#include "ToolViewTest.h"

#include "base/TemplateDialog.h"
#include "support/NbdDevice.h"
#include "view/HexEdit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

// What is open when the window goes.
enum class Open { CannotReadBox, SaveQuestion, FindDialog, SaveDialog, PrintDialog, RecordDialog };
// How it goes.
enum class Going { Deleted, QuitPressedThroughAccessibility };

struct CGoneCase
{
    Open open;
    Going going;
};

std::ostream& operator<<(std::ostream& out, const CGoneCase& c)
{
    // Indexed by the value of Open, so the two must keep the same order. The text also becomes the
    // name of the parameterized test, as in FindDialog_Deleted, and a test name may hold only
    // letters, digits and underscores.
    static const char* const kOpen[] = {"CannotReadBox", "SaveQuestion", "FindDialog",
                                        "SaveDialog",    "PrintDialog",  "RecordDialog"};
    return out << kOpen[static_cast<int>(c.open)]
               << (c.going == Going::Deleted ? "_Deleted" : "_QuitPressedThroughAccessibility");
}

// Where the record case puts its file record. The view is opened right on it, while the other
// image cases start at sector 0.
constexpr std::uint64_t kRecordSector = 40;
// First of three failing sectors: bytes 2560 to 4095 of the image.
constexpr std::uint64_t kBadSector = 5;

class WindowGone : public CToolViewTest, public testing::WithParamInterface<CGoneCase>
{
protected:
    // Runs as the step of the modal hand, so the box or dialog is still open here. An ASSERT that
    // fails leaves only this function; the window then stays, and the wait in OpenThenGo reports
    // it.
    void GoAway(Going going)
    {
        if (going == Going::Deleted) {
            delete m_view.data();
            return;
        }
        auto* quit = CTemplateDialog::Control<QPushButton>(m_view, CViewDisk::kQuit);
        ASSERT_TRUE(quit);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(quit);
        ASSERT_TRUE(accessible && accessible->actionInterface());
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }

    // Sectors 5 to 7 of the image fail: nbdkit's ddrescue filter serves it, seen as a file.
    void OpenOnBadSectorFile()
    {
        // The skip returns from this helper alone, which is why the test body asks IsSkipped()
        // before it goes on.
        if (const auto why = Fixtures::CNbdDevice::Unavailable(false))
            GTEST_SKIP() << *why;
        MakeDiskImage({0, 1});
        QFile map(m_dir.filePath(QStringLiteral("disk.map")));
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        const std::uint64_t badStart = kBadSector * 512;
        const std::uint64_t badEnd = (kBadSector + 3) * 512;
        // Each range is a start, a size and a state, "+" for readable and "-" for bad. With these
        // constants the bad range starts at 0xA00 and is 0x600 long, and the last range starts at
        // 0x1000 and takes the rest of the image. The ranges must join without a gap.
        map.write(QString::asprintf("# Mapfile\n0x00000000     +\n0x00000000  0x%08llX  +\n0x%08llX  0x%08llX  -\n"
                                    "0x%08llX  0x%08llX  +\n",
                                    static_cast<unsigned long long>(badStart), static_cast<unsigned long long>(badStart),
                                    static_cast<unsigned long long>(badEnd - badStart),
                                    static_cast<unsigned long long>(badEnd),
                                    static_cast<unsigned long long>(kSectors * 512 - badEnd))
                      .toLatin1());
        // Closed before the server starts, so that the buffered text is in the file when the
        // filter reads it.
        map.close();
        Fixtures::CNbdDevice::Setup setup;
        setup.filters = {"ddrescue"};
        setup.parameters = {ImagePath().toStdString(), "ddrescue-mapfile=" + map.fileName().toStdString()};
        setup.readOnly = true;
        std::string why;
        m_nbd = Fixtures::CNbdDevice::Start(m_dir.path().toStdString(), setup, &why);
        ASSERT_TRUE(m_nbd) << why;
        CTestDisk::Description description;
        description.source.path = m_nbd->FilePath();
        description.geometry = {kSectors, 0, 0};
        description.shortName = QStringLiteral("C");
        OpenDrive(description);
    }

    // Opens what the case names, from the window as the user does; returns once the window
    // has gone (or after 20 s).
    void OpenThenGo(const CGoneCase& c, CModalHand::Step whenOpen)
    {
        // Made before the action below, because a modal box can open inside that action and the
        // step has to be ready to meet it.
        CModalHand hand({std::move(whenOpen)});
        switch (c.open) {
        case Open::CannotReadBox:
            m_view->GoToSector(kBadSector);
            m_view->ReadSector(0, 0);
            break;
        case Open::SaveQuestion:
            // The bytes typed by the test body are still unsaved, so leaving the sector is what
            // brings up the question.
            m_view->StepSector(+1, 1);
            break;
        default: {
            // The tool selector that opens the dialog.
            const int selector = c.open == Open::FindDialog    ? CViewDisk::kFindSelector
                                 : c.open == Open::SaveDialog  ? CViewDisk::kSaveSelector
                                 : c.open == Open::PrintDialog ? CViewDisk::kPrintSelector
                                                               : CViewDisk::kInfoSelector;
            // The view may be deleted before this call returns. Nothing after the switch may use
            // it, apart from asking whether m_view is null.
            m_view->ToolAction(selector)->m_pButton->Press();
            break;
        }
        }
        EXPECT_TRUE(QTest::qWaitFor([this] { return m_view.isNull(); }, 20000));
        // Exactly one modal window: a second one would mean that going away raised a further
        // question or an error box.
        EXPECT_EQ(hand.Seen().size(), 1u);
    }

    // Null except in the bad sector case. Held by the fixture so that the device outlives
    // OpenOnBadSectorFile and still serves the reads made later in the test.
    std::unique_ptr<Fixtures::CNbdDevice> m_nbd;
};

TEST_P(WindowGone, TheOpenBoxOrDialogGoesWithItAndNothingIsWritten)
{
    const CGoneCase c = GetParam();
    if (c.open == Open::CannotReadBox) {
        // A skip or a failed ASSERT in the helper does not end the test by itself, hence the check
        // that follows.
        OpenOnBadSectorFile();
        if (IsSkipped() || HasFatalFailure())
            return;
    } else {
        MakeDiskImage({0, 1});
        if (c.open == Open::RecordDialog)
            NtfsTestRecords::PlaceRecord(ImagePath().toStdString(), NtfsTestRecords::Read("file-long-and-dos-name.bin"),
                                         kRecordSector);
        OpenView(c.open == Open::RecordDialog ? kRecordSector : 0);
    }
    // The info button need not be enabled as soon as the view is open, and OpenThenGo presses it
    // without looking.
    if (c.open == Open::RecordDialog) {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return m_view->ToolAction(CViewDisk::kInfoSelector)->m_pButton->isEnabled(); }, 5000));
    }
    // "AB" is valid input in either area of the dump, as two hexadecimal digits or as two
    // characters. Without a modified byte the step to the next sector would have nothing to ask
    // about.
    if (c.open == Open::SaveQuestion) {
        m_view->m_pHexEdit->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(m_view->m_pHexEdit, QStringLiteral("AB"));
        ASSERT_TRUE(m_view->m_pHexEdit->m_bModified);
    }
    // Taken once the record is placed and the bytes are typed, so that any difference found later
    // was written while the window went.
    const QByteArray before = ReadWholeFile(ImagePath());

    QString seen;
    OpenThenGo(c, [&](QWidget* modal) {
        // Noted before GoAway, since the modal window is destroyed together with the view.
        seen = QString::fromLatin1(modal->metaObject()->className());
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seen += QLatin1Char(' ') + box->text();
        GoAway(c.going);
    });
    // In the order of Open, like the table of names above.
    const char* const expected[] = {"QMessageBox Cannot read", "QMessageBox Do you want to save modifications",
                                    "CFindEdit", "QFileDialog", "CGenericPrt", "CInfoNtfs"};
    EXPECT_EQ(seen, QString::fromLatin1(expected[static_cast<int>(c.open)]));

    // Objects given to deleteLater() would still be listed as top-level windows. Their pending
    // deletion is carried out first, so that whatever the loop finds has really been left behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QDialog*>(window)) << window->metaObject()->className() << " outlived its window";
    EXPECT_EQ(m_disk->m_pView, nullptr);
    EXPECT_TRUE(m_disk->m_pButton->isEnabled());
    EXPECT_EQ(ReadWholeFile(ImagePath()), before);
    EXPECT_TRUE(m_log->Take().empty());

    // The program goes on: the drive opens again.
    OpenView(0);
    // Sector 0 shows its pattern again, so in the save question case the typed bytes were dropped
    // with the window.
    EXPECT_EQ(Shown(), PatternSector(0));
}

std::vector<CGoneCase> AllCases()
{
    std::vector<CGoneCase> cases;
    // Six things open times two ways of going give twelve cases. A new enumerator of Open also
    // needs its entry in both tables and its branch in OpenThenGo.
    for (Open open : {Open::CannotReadBox, Open::SaveQuestion, Open::FindDialog, Open::SaveDialog, Open::PrintDialog,
                      Open::RecordDialog})
        for (Going going : {Going::Deleted, Going::QuitPressedThroughAccessibility})
            cases.push_back({open, going});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryBoxAndDialog, WindowGone, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<CGoneCase>& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

}  // namespace
