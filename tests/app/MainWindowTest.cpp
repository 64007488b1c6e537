// The program's start, run and stop as a user meets them: the main window from its
// template, its selectors, its keys, the three ways to quit, the position kept between
// runs and the start and stop records on a log socket of the test's own.
#include "app/AboutCls.h"
#include "app/MainCommands.h"
#include "app/WindowPlacement.h"
#include "app/sectorix.h"
#include "base/GenericClass.h"
#include "base/MessageBox.h"
#include "base/RegSave.h"
#include "base/Resources.h"
#include "base/TemplateDialog.h"
#include "disk/LogicalDisk.h"
#include "disk/PhysicalDisk.h"
#include "support/DiskFixtures.h"
#include "support/LogSink.h"
#include "support/WidgetTestSupport.h"
#include "view/HexEdit.h"
#include "view/ViewDisk.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

// An action standing in for a tool, counting its runs.
class CountingAction : public CGenericClass
{
public:
    // The journal belongs to the test and is only pointed to here. The destructor still writes to
    // it, so the vector must outlive the action: declare it before the window that owns the
    // action, as FunctionKeysRunTheirActionsOnlyInThisWindow does.
    CountingAction(QWidget* parent, std::vector<std::string>* journal, std::string name)
        : CGenericClass(parent), m_pJournal(journal), m_strName(std::move(name))
    {
    }
    // Recording the deletion lets a test check both that the window deletes its actions and in
    // which order.
    ~CountingAction() override { m_pJournal->push_back("deleted " + m_strName); }
    int Execute() override
    {
        m_pJournal->push_back("executed " + m_strName);
        return 0;
    }

private:
    std::vector<std::string>* m_pJournal;
    std::string m_strName;
};

// Gives each test a settings folder and a log folder of its own. A test therefore starts without
// saved settings, as on a first run, unless it writes them with WriteSettings or an earlier window
// of the same test saved some.
class MainWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    // The variable has to be set before a test creates its window or application, since the
    // settings are looked up below it. A fatal failure here keeps the test body from running, so
    // no test falls back on another settings folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        ASSERT_TRUE(m_logDir.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    }
    // The language and the environment belong to the whole process, so both are put back for the
    // next test. The temporary folders disappear with the fixture, and the variable must not go on
    // naming a deleted one.
    void TearDown() override
    {
        CResources::SetLanguage(Language::English);
        qputenv("XDG_CONFIG_HOME", TestConfigHome().toLocal8Bit());
    }

    // A test that checks records gives the same path to CLogSink and to CSectorixApp, and creates
    // the sink first so that the start record finds a listener.
    std::string LogPath() const { return (m_logDir.path() + QStringLiteral("/log")).toStdString(); }
    // This must match the path under XDG_CONFIG_HOME that the program itself uses. If the two
    // differ, WriteSettings prepares a file that is not read, and SettingsText returns nothing.
    QString SettingsFile() const { return m_config.path() + QStringLiteral("/Sectorix Project/SECTORIX/1.0.08.ini"); }

    // The folders do not exist in a fresh configuration folder, so they are made first. The caller
    // passes only the key lines, each ending in a newline; the group heading is added here. An
    // assertion that fails here leaves this helper only, not the calling test.
    void WriteSettings(const QByteArray& section) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsFile()).absolutePath()));
        QFile file(SettingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\n" + section);
    }

    // A missing or unreadable file gives an empty array, so a test that looks for a key fails on
    // its expectation.
    QByteArray SettingsText() const
    {
        QFile file(SettingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the event loop until the program asks to quit, doing `during` inside it.
    static int RunUntilQuit(std::function<void()> during)
    {
        // A zero timer fires only once exec() is running. Called directly, a quit request made by
        // `during` would come before the loop exists, and exec() would then start and wait for
        // another one.
        QTimer::singleShot(0, qApp, std::move(during));
        // A program that never asks to quit fails instead of hanging.
        QTimer watchdog;
        // The timer is local, so returning from this function stops it and it cannot end the loop
        // of a later run. Code 99 also differs from the 0 that callers expect of an ordinary quit.
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, qApp, [] {
            ADD_FAILURE() << "the program did not ask to quit";
            QCoreApplication::exit(99);
        });
        watchdog.start(20000);
        return QApplication::exec();
    }

    // Gives null when the control is missing or is not a selector button, so tests that check for
    // null check the type of the control too.
    static CSelectorButton* Selector(QWidget* window, int id)
    {
        return qobject_cast<CSelectorButton*>(CTemplateDialog::Control(window, id));
    }

    QTemporaryDir m_config;
    QTemporaryDir m_logDir;
};

TEST_F(MainWindowTest, StartShowsTheWindowAndQuitEndsThroughTheTeardown)
{
    // The sink is created before the application because the start is recorded inside
    // InitInstance.
    CLogSink log(LogPath());
    ASSERT_TRUE(log.IsBound());
    CSectorixApp app(LogPath());
    ASSERT_TRUE(app.InitInstance());
    CSectorixDlg* window = app.m_pMainDlg.get();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sectorix Tool"));
    EXPECT_EQ(window->pos(), QPoint(0, 0));  // the template's place on a first run
    EXPECT_EQ(QCoreApplication::applicationName(), QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    ASSERT_EQ(log.Take().size(), 1u);  // the start, before the window was made

    // The exit code of the loop is kept because ExitInstance takes it below, as in a real run:
    // InitInstance, event loop, ExitInstance.
    const int exitCode = RunUntilQuit([window] { QTest::keyClick(window, Qt::Key_Escape); });
    EXPECT_EQ(exitCode, 0);
    // The quit request leaves the window alone; the teardown runs after the loop.
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->m_pAbout, nullptr);
    EXPECT_TRUE(log.Take().empty());

    // Read before ExitInstance, which deletes the window. The saved values are compared with this
    // position.
    const QPoint position = window->pos();
    EXPECT_EQ(app.ExitInstance(exitCode), 0);
    EXPECT_EQ(app.m_pMainDlg, nullptr);
    const QByteArray settings = SettingsText();
    // The newline is part of the searched text so that the whole number has to match: without it,
    // a position of 1 would also be found in "Main.Pos.x=10".
    EXPECT_TRUE(settings.contains("Main.Pos.x=" + QByteArray::number(position.x()) + "\n")) << settings.constData();
    EXPECT_TRUE(settings.contains("Main.Pos.y=" + QByteArray::number(position.y()) + "\n")) << settings.constData();
    const std::vector<CLogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix. The
    // user name that follows is left out here and checked in EveryRunRecordsOneStartAndOneStop.
    EXPECT_EQ(records[0].Message().rfind("The application has been stopped (event 0x40000001, user ", 0), 0u)
        << records[0];
}

TEST_F(MainWindowTest, EveryRunRecordsOneStartAndOneStop)
{
    // The sink stands outside the inner block and is read only after the application is destroyed,
    // so a further record written by the destructor would show up as a third one.
    CLogSink log(LogPath());
    {
        CSectorixApp app(LogPath());
        ASSERT_TRUE(app.InitInstance());
        RunUntilQuit([&app] { app.m_pMainDlg->close(); });
        app.ExitInstance(0);
    }
    const std::vector<CLogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 2u);
    const std::string user = TestUserName();
    const std::string ident = QCoreApplication::applicationName().toStdString();
    const std::string expected[] = {
        "The application has been started (event 0x40000000, user " + user + ")",
        "The application has been stopped (event 0x40000001, user " + user + ")",
    };
    // The size assertion above guards these indexes. Record 0 is the start and record 1 the stop,
    // so the loop checks the order as well as the texts.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].Message(), expected[i]) << records[i];
        EXPECT_EQ(records[i].Field("PRIORITY"), "4") << records[i];
        EXPECT_EQ(records[i].Field("SYSLOG_IDENTIFIER"), ident) << records[i];
        EXPECT_EQ(records[i].Field("SECTORIX_USER"), user) << records[i];
    }
}

TEST_F(MainWindowTest, QuitButtonCloseAndEscapeEachAskToQuit)
{
    // Every entry only asks to quit. RunUntilQuit runs it inside the event loop and returns the
    // exit code, so a way that does not end the loop is caught by the watchdog and reported under
    // its name.
    const std::vector<std::pair<const char*, std::function<void(CSectorixDlg*)>>> ways = {
        {"Quit button", [](CSectorixDlg* window) { QTest::mouseClick(CTemplateDialog::Control(window, IDC_QUIT), Qt::LeftButton); }},
        {"Enter on Quit", [](CSectorixDlg* window) {
             QWidget* quit = CTemplateDialog::Control(window, IDC_QUIT);
             quit->setFocus();
             QTest::keyClick(quit, Qt::Key_Return);
         }},
        {"Close", [](CSectorixDlg* window) {
             QCloseEvent close;
             QApplication::sendEvent(window, &close);
             // A close event starts out accepted, and Qt hides the window if it stays so. The
             // window has to refuse it, because it must remain until ExitInstance has taken its
             // position and torn it down.
             EXPECT_FALSE(close.isAccepted());
         }},
        {"Escape on a selector", [](CSectorixDlg* window) {
             QWidget* about = CTemplateDialog::Control(window, IDC_ABOUT);
             about->setFocus();
             QTest::keyClick(about, Qt::Key_Escape);
         }},
    };
    for (const auto& [name, quit] : ways) {
        CSectorixApp app(LogPath());
        ASSERT_TRUE(app.InitInstance());
        CSectorixDlg* window = app.m_pMainDlg.get();
        // `quit` is a structured binding, which C++17 does not let a lambda capture by its plain
        // name; the initialised capture makes a copy under the same name.
        EXPECT_EQ(RunUntilQuit([window, quit = quit] { quit(window); }), 0) << name;
        EXPECT_TRUE(window->isVisible()) << name;
        app.ExitInstance(0);
    }
}

TEST_F(MainWindowTest, SelectorsOfTheWindow)
{
    CSectorixApp app(LogPath());
    ASSERT_TRUE(app.InitInstance());
    CSectorixDlg* window = app.m_pMainDlg.get();
    struct Tool
    {
        int id;
        const char* bitmap;
        const char* help;
    };
    // Each row ties a control to the bitmap it must show and to the text its help popup must have
    // in English, the language that TearDown restores after each test.
    const Tool tools[] = {
        {IDC_ABOUT, "ABOUTCLSU", "About this program"},
        {IDC_REFRESH, "REFRDSKU", "Refresh disk"},
        {IDC_PRINT_REPORT, "GENEPRTU", "Print a status report"},
        {IDC_SCREEN_REPORT, "SCRNDSKU", "Print On Screen"},
    };
    for (const Tool& tool : tools) {
        CSelectorButton* selector = Selector(window, tool.id);
        ASSERT_NE(selector, nullptr) << tool.id;
        EXPECT_TRUE(selector->isEnabled());
        EXPECT_EQ(selector->size(), QSize(32, 32));
        // Takes the focus off the selector before its picture is grabbed, so that a focus mark
        // cannot get into the pixel comparison.
        window->setFocus();
        const QImage bitmap = QImage(QStringLiteral(":/bitmaps/%1.png").arg(QLatin1String(tool.bitmap)));
        // QImage counts images of different pixel formats as unequal, so both sides are converted
        // to one format first. The size check above matters too: a picture of another size would
        // never match.
        EXPECT_EQ(selector->grab().toImage().convertToFormat(QImage::Format_ARGB32),
                  bitmap.convertToFormat(QImage::Format_ARGB32))
            << tool.bitmap;

        // The popup lives only while the right button is held: it is there after the press and
        // gone after the release, so its text has to be read in between.
        QTest::mousePress(selector, Qt::RightButton, {}, QPoint(4, 4));
        auto* popup = qobject_cast<CGenericInfo*>(selector->Popup());
        ASSERT_NE(popup, nullptr) << tool.id;
        EXPECT_EQ(popup->Text(), QString::fromUtf8(tool.help));
        QTest::mouseRelease(selector, Qt::RightButton, {}, QPoint(4, 4));
        EXPECT_EQ(selector->Popup(), nullptr);
    }
    // The 36 drive positions, physical first, each with its selector (enabled only when the
    // drive answers, which depends on the machine).
    ASSERT_EQ(window->m_AllDisks.size(), 36u);
    // m_AllDisks holds the same drive objects as the two arrays, not copies: physical drive n at
    // index n, logical drive n at kPhysicalDisks + n. The control identifiers run the same way,
    // one per drive from the first of each group, so a change to either order must keep them in
    // step.
    for (int n = 0; n < CSectorixDlg::kPhysicalDisks; ++n) {
        EXPECT_EQ(window->m_AllDisks[n], static_cast<CGenericDisk*>(window->m_pPhysical[n]));
        ASSERT_NE(Selector(window, IDC_FIRST_PHYSICAL + n), nullptr) << n;
        EXPECT_EQ(Selector(window, IDC_FIRST_PHYSICAL + n)->size(), QSize(24, 24));
    }
    for (int n = 0; n < CSectorixDlg::kLogicalDisks; ++n) {
        EXPECT_EQ(window->m_AllDisks[CSectorixDlg::kPhysicalDisks + n], static_cast<CGenericDisk*>(window->m_pLogical[n]));
        ASSERT_NE(Selector(window, IDC_FIRST_LOGICAL + n), nullptr) << n;
        EXPECT_EQ(Selector(window, IDC_FIRST_LOGICAL + n)->size(), QSize(24, 24));
    }
    const auto* helpLine = CTemplateDialog::Control<QLabel>(window, IDC_HELP_LINE);
    ASSERT_NE(helpLine, nullptr);
    EXPECT_EQ(helpLine->text(), QStringLiteral("Click on right mouse button when pointing a selector button"));
    EXPECT_FALSE(helpLine->isEnabled());
    app.ExitInstance(0);
}

TEST_F(MainWindowTest, FrenchSession)
{
    // Set before InitInstance so that the window is built with French texts; the fixture returns
    // to English afterwards.
    CResources::SetLanguage(Language::French);
    CSectorixApp app(LogPath());
    ASSERT_TRUE(app.InitInstance());
    CSectorixDlg* window = app.m_pMainDlg.get();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Outil Sectorix"));
    EXPECT_EQ(CTemplateDialog::Control<QPushButton>(window, IDC_QUIT)->text(), QStringLiteral("&Quitter"));
    CSelectorButton* refresh = Selector(window, IDC_REFRESH);
    QTest::mousePress(refresh, Qt::RightButton, {}, QPoint(4, 4));
    ASSERT_NE(refresh->Popup(), nullptr);
    // The accented letter is written as its two UTF-8 bytes. The `t` after the second escape is
    // not a hexadecimal digit, so the escape ends where it should.
    EXPECT_EQ(qobject_cast<CGenericInfo*>(refresh->Popup())->Text(),
              QString::fromUtf8("Rafraichissement de l'\xc3\xa9tat des disques"));
    QTest::mouseRelease(refresh, Qt::RightButton, {}, QPoint(4, 4));
    app.ExitInstance(0);
}

TEST_F(MainWindowTest, OpensAtTheSavedPosition)
{
    struct Case
    {
        const char* section;
        QPoint position;
    };
    // A stored position counts only if both keys are there, hence (0, 0) for x=300 alone. Text
    // that is not a clean number still counts: the leading digits are used, so "40abc" gives 40,
    // and "abc", which has none, gives 0.
    const Case cases[] = {
        {"Main.Pos.x=123\nMain.Pos.y=77\n", QPoint(123, 77)},
        // Off every screen: the template's place on the primary screen.
        {"Main.Pos.x=-5000\nMain.Pos.y=4000\n", QPoint(0, 0)},
        // Partly on the screen: as stored.
        {"Main.Pos.x=-100\nMain.Pos.y=-50\n", QPoint(-100, -50)},
        {"Main.Pos.x=300\n", QPoint(0, 0)},  // one coordinate alone: the template's place
        {"Main.Pos.x=40abc\nMain.Pos.y=abc\n", QPoint(40, 0)},
    };
    for (const Case& c : cases) {
        WriteSettings(c.section);
        CSectorixDlg window;
        ASSERT_TRUE(window.Create());
        EXPECT_EQ(window.pos(), c.position) << c.section;
        // Destroying the window saves its position into the same file, so the file has to be
        // removed after this call; removed earlier, it would be written again.
        window.DestroyWindow();
        // Each case writes its own file anew below; a store caches by file name and time.
        QFile::remove(SettingsFile());
    }
}

TEST_F(MainWindowTest, NextStartOpensWhereTheLastRunEnded)
{
    {
        CSectorixDlg window;
        ASSERT_TRUE(window.Create());
        window.show();
        window.move(210, 95);
        // The position is saved by DestroyWindow, without any application object. It has to come
        // before the second window is created, because Create reads the saved place.
        window.DestroyWindow();
    }
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    EXPECT_EQ(window.pos(), QPoint(210, 95));
}

TEST_F(MainWindowTest, FunctionKeysRunTheirActionsOnlyInThisWindow)
{
    std::vector<std::string> journal;
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    window.m_pRefresh = std::make_unique<CountingAction>(&window, &journal, "refresh");
    window.m_pPrintReport = std::make_unique<CountingAction>(&window, &journal, "print");
    window.m_pScreenReport = std::make_unique<CountingAction>(&window, &journal, "screen");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QWidget* quit = CTemplateDialog::Control(&window, IDC_QUIT);
    quit->setFocus();
    // The keys go to a child control as well as to the window itself: they must work wherever the
    // focus is inside the window. F1 follows as a key that must leave no entry in the journal.
    QTest::keyClick(quit, Qt::Key_F5);
    QTest::keyClick(quit, Qt::Key_F6);
    QTest::keyClick(&window, Qt::Key_F7);
    QTest::keyClick(&window, Qt::Key_F1);
    EXPECT_EQ(journal, (std::vector<std::string>{"executed refresh", "executed print", "executed screen"}));

    // Another window of the program has the keyboard: the keys are not the main window's.
    QDialog other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_F5);
    QTest::keyClick(&other, Qt::Key_F7);
    // Still the three entries from above: keys pressed in the other window added nothing.
    EXPECT_EQ(journal.size(), 3u);
    other.hide();

    // No action: the key does nothing.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.m_pRefresh.reset();
    // The reset has just written "deleted refresh" into the journal, so it is emptied before the
    // key is tried.
    journal.clear();
    QTest::keyClick(&window, Qt::Key_F5);
    EXPECT_TRUE(journal.empty());

    journal.clear();
    window.DestroyWindow();
    // The refresh action was deleted earlier in the test, so only two deletions remain, print
    // before screen. They are recorded during DestroyWindow, not later when the window object
    // itself goes.
    EXPECT_EQ(journal, (std::vector<std::string>{"deleted print", "deleted screen"}));
    EXPECT_EQ(window.m_pAbout, nullptr);
    EXPECT_TRUE(window.m_AllDisks.empty());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, F1IsTakenAndDoesNothing)
{
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* about = CTemplateDialog::Control(&window, IDC_ABOUT);
    about->setFocus();
    bool reached = false;
    // Notes an F1 press that gets as far as a watched widget. It returns false so that events go
    // on as usual and the watching changes nothing.
    struct KeyWatch : QObject
    {
        bool* reached;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1)
                *reached = true;
            return false;
        }
    } watch;
    watch.reached = &reached;
    // Both widgets are watched because Qt passes a key that a child leaves unhandled on to its
    // parent. The flag stays false only if F1 is taken before it is delivered to either of them.
    // The filter object is declared after the window and so is destroyed first, which makes Qt
    // drop it from both.
    about->installEventFilter(&watch);
    window.installEventFilter(&watch);
    QTest::keyClick(about, Qt::Key_F1);
    EXPECT_FALSE(reached);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, AboutSelectorOpensTheBoxAndEscapeClosesIt)
{
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    window.show();
    CSelectorButton* about = Selector(&window, IDC_ABOUT);
    ASSERT_NE(about, nullptr);

    bool sawBox = false;
    // Queued before the click because the click returns only when the box is closed; the timer
    // fires inside the box's own event loop. Any other modal window is closed as well, so a wrong
    // box makes the test fail instead of hang.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        sawBox = box != nullptr;
        EXPECT_FALSE(about->isEnabled());
        if (box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("About"));
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (QWidget* other = QApplication::activeModalWidget()) {
            other->close();
        }
    });
    QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(sawBox);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(about->isEnabled());
    // The selector was disabled while the box was open, and Qt takes the focus from a disabled
    // widget, so the focus has to be given back explicitly.
    EXPECT_EQ(window.focusWidget(), about);
}

}  // namespace

TEST_F(MainWindowTest, ReportKeysOpenTheReportsAndAnOpenReportWindowClosesWithTheMainWindow)
{
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    CSelectorButton* screen = Selector(&window, IDC_SCREEN_REPORT);
    CSelectorButton* print = Selector(&window, IDC_PRINT_REPORT);

    // F6: the printed report's dialog, cancelled.
    bool printAsked = false;
    // As with the About box, the check is queued first, since the key press below does not return
    // while the dialog is open.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        printAsked = dialog && dialog->windowTitle() == QStringLiteral("Print") && !print->isEnabled();
        if (dialog)
            dialog->close();
    });
    QTest::keyClick(&window, Qt::Key_F6);
    EXPECT_TRUE(printAsked);
    EXPECT_TRUE(print->isEnabled());

    // F7: the on-screen report, its selector disabled while it is open.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F7);
    // The report is a window of its own and yet a child of the main window in the object tree,
    // which is how it is found here. Unlike the print dialog it does not block: the key press has
    // already returned.
    auto* report = window.findChild<CHelpWnd*>();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->isWindow());
    EXPECT_EQ(report->windowTitle(), QStringLiteral("Print On Screen"));
    EXPECT_FALSE(screen->isEnabled());
    QPointer<CHelpWnd> open(report);
    // The report window draws the drives: it goes before they are deleted.
    bool drivesStillThere = false;
    // The signal is emitted while the report is being destroyed, so the lambda sees the drives as
    // they are at that moment within DestroyWindow. If the drives were deleted and cleared first,
    // it would find a null pointer. QPointer `open` turns null by itself once the report is gone.
    QObject::connect(report, &QObject::destroyed, [&] { drivesStillThere = window.m_pPhysical[0] != nullptr; });
    window.DestroyWindow();
    EXPECT_TRUE(open.isNull());
    EXPECT_TRUE(drivesStillThere);
}

TEST(WindowPlacement, SavedPlaceOffEveryScreenFallsBackToThePrimaryScreen)
{
    // Two screens side by side, the primary one on the right (as after unplugging a
    // monitor on the left, or rearranging them).
    const QList<QRect> screens = {QRect(1920, 0, 1280, 1024), QRect(0, 0, 1920, 1080)};
    const QPoint fallback(1920, 0);
    const QSize window(430, 180);
    struct Case
    {
        QPoint saved;
        QPoint placed;
    };
    // The window is 430 by 180, and a single visible strip is enough to keep the saved place. At x
    // = -400 it covers columns up to 29, so 30 of them show; at x = -430 its last column is -1 and
    // none does. At (1000, 1080) it starts just under the second screen, whose last row is 1079,
    // and ends at column 1429, left of the primary screen at 1920. At x = 3300 it is past the
    // right edge, 1920 + 1280 = 3200.
    const Case cases[] = {
        {QPoint(100, 100), QPoint(100, 100)},    // on the second screen
        {QPoint(2500, 900), QPoint(2500, 900)},  // on the primary one, partly below it
        {QPoint(-400, 10), QPoint(-400, 10)},    // a strip still shows
        {QPoint(-430, 10), fallback},            // just left of every screen
        {QPoint(3300, 200), fallback},           // where a third monitor was
        {QPoint(1000, 1080), fallback},          // below the second, beside the primary's bottom
        {QPoint(100, -2000), fallback},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceOnScreens(QRect(c.saved, window), screens, fallback), c.placed)
            << c.saved.x() << "," << c.saved.y();
    // With no screen at all nothing can be visible, so the fallback is used for any saved place.
    EXPECT_EQ(PlaceOnScreens(QRect(QPoint(5, 5), window), {}, fallback), fallback);
}

TEST_F(MainWindowTest, F5LeavesTheFocusOnTheRefreshSelector)
{
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    CSelectorButton* refresh = Selector(&window, IDC_REFRESH);
    ASSERT_NE(refresh, nullptr);
    // Starting on the Refresh selector is a case of its own: Qt moves the focus away from a widget
    // that gets disabled, so keeping it there takes as much care as bringing it from another
    // control.
    for (int from : {IDC_REFRESH, IDC_QUIT, IDC_ABOUT}) {
        CTemplateDialog::Control(&window, from)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        EXPECT_EQ(QApplication::focusWidget(), refresh) << from;
        EXPECT_TRUE(refresh->isEnabled());
    }
}

TEST_F(MainWindowTest, GroupMnemonicsFocusTheGroupsFirstEnabledSelector)
{
    // Floppy A and its letter A: the first places of both groups.
    QTemporaryDir images;
    const QString floppy = DiskFixtures::MakeFixture(QStringLiteral("make-floppy.sh"), {images.path()});
    ASSERT_FALSE(floppy.isEmpty());
    // The drive map is shared by the whole process, so drives attached earlier are removed first;
    // the image then takes the first place in both groups.
    CDriveMap::DetachAll();
    ASSERT_TRUE(CDriveMap::Attach({floppy.toStdString()}).empty());
    CSectorixDlg window;
    ASSERT_TRUE(window.Create());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    CSelectorButton* floppyA = Selector(&window, IDC_FIRST_PHYSICAL);
    CSelectorButton* letterA = Selector(&window, IDC_FIRST_LOGICAL);
    // The drives are examined in the background, and a mnemonic goes to the first enabled
    // selector. Without this wait the key could be pressed while both are still disabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return floppyA->isEnabled() && letterA->isEnabled(); }, 10000));

    QWidget* quit = CTemplateDialog::Control(&window, IDC_QUIT);
    for (const auto& [key, expected] : {std::pair{Qt::Key_D, floppyA}, std::pair{Qt::Key_P, letterA}}) {
        // The focus starts from Quit in each pass, so finding it on the expected selector proves
        // that this key moved it.
        quit->setFocus();
        QTest::keyClick(&window, key, Qt::AltModifier);
        // A drive D or P of the machine shares the mnemonic: the group comes first.
        EXPECT_EQ(QApplication::focusWidget(), expected) << key;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // The window and its drives go before the image is detached from the map they were made from.
    // The image's folder is declared first and so is deleted last.
    window.DestroyWindow();
    CDriveMap::DetachAll();
}

TEST_F(MainWindowTest, FrenchQuestionBoxesAnswerOuiOrNon)
{
    CResources::SetLanguage(Language::French);
    CSectorixApp app(LogPath());
    ASSERT_TRUE(app.InitInstance());
    QStringList buttons;
    // Queued first because AskYesNo blocks until the box is answered. A failed assertion inside
    // the lambda leaves only the lambda.
    QTimer::singleShot(0, [&buttons] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (const QAbstractButton* button : box->buttons())
            buttons << button->text();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(CMessageBox::AskYesNo(app.m_pMainDlg.get(), 1200));
    // The order of the buttons in a box depends on the platform's style, so they are sorted before
    // the comparison.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("&Non"), QStringLiteral("&Oui")}));
    app.ExitInstance(0);

    // Back in English, Qt's own texts are English again.
    CResources::SetLanguage(Language::English);
    QTimer::singleShot(0, [&buttons] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        buttons = QStringList{box->button(QMessageBox::Yes)->text()};
        box->button(QMessageBox::No)->click();
    });
    CMessageBox::AskYesNo(nullptr, 1200);
    EXPECT_EQ(buttons, QStringList{QStringLiteral("&Yes")});
}

// SIGTERM and SIGINT, as the end of the session or Ctrl+C send them, to this test process.
class TerminationTest : public MainWindowTest, public ::testing::WithParamInterface<int>
{
protected:
    // Unattended mode and the drive map are process-wide state. Both are reset here, even after a
    // failed assertion, so that later tests get their question boxes and start without this
    // floppy.
    void TearDown() override
    {
        CMessageBox::SetUnattended(false);
        CDriveMap::DetachAll();
        MainWindowTest::TearDown();
    }

    // Reads the whole file into memory, which suits a floppy image. Comparing digests before and
    // after the run shows whether any byte of the image changed.
    static QByteArray Digest(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                              : QByteArray();
    }
};

TEST_P(TerminationTest, EndsAsQuitDoesAndDiscardsAnUnsavedEdit)
{
    QTemporaryDir images;
    const QString floppy = DiskFixtures::MakeFixture(QStringLiteral("make-floppy.sh"), {images.path()});
    ASSERT_FALSE(floppy.isEmpty());
    CDriveMap::DetachAll();
    ASSERT_TRUE(CDriveMap::Attach({floppy.toStdString()}).empty());
    const QByteArray before = Digest(floppy);

    CLogSink log(LogPath());
    CSectorixApp app(LogPath());
    ASSERT_TRUE(app.InitInstance());
    CSectorixDlg* window = app.m_pMainDlg.get();
    // Take also empties the sink, so the start record is gone and the single record expected at
    // the end can only be the stop.
    ASSERT_EQ(log.Take().size(), 1u);
    window->move(140, 60);

    // Floppy A: open its view and type over the first byte, without saving.
    CSelectorButton* floppyA = Selector(window, IDC_FIRST_PHYSICAL);
    ASSERT_NE(floppyA, nullptr);
    // The drives are examined in the background.
    ASSERT_TRUE(QTest::qWaitFor([floppyA] { return floppyA->isEnabled(); }, 10000));
    floppyA->click();
    CViewDisk* view = CViewDisk::Of(window->m_pPhysical[0]);
    ASSERT_TRUE(view && view->IsOpen());
    // Sectors are read in the background.
    ASSERT_TRUE(QTest::qWaitFor([view] { return !view->IsPending(); }, 10000));
    const std::uint8_t jump = view->m_pBuffer[0];
    // Shows that the sector really was read before the edit; a buffer not yet filled would make
    // the later comparison meaningless.
    ASSERT_EQ(jump, 0xEB);
    view->m_pHexEdit->setFocus();
    QTest::keyClicks(view->m_pHexEdit, QStringLiteral("A"));
    EXPECT_NE(view->m_pBuffer[0], jump);

    // No box may appear from here on: nobody is there to answer it.
    bool boxShown = false;
    QTimer boxWatch;
    // Timers keep firing inside the event loop of a modal box, so a box that appears is noticed
    // within about 20 ms and rejected. The test then fails on boxShown instead of waiting for an
    // answer.
    QObject::connect(&boxWatch, &QTimer::timeout, [&boxShown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxShown = true;
            box->reject();
        }
    });
    boxWatch.start(20);

    const int signalNumber = GetParam();
    // raise() runs the signal's handler before it returns, but the program must still leave
    // through its event loop: exit code 0 from exec(), then the ordinary teardown in ExitInstance.
    EXPECT_EQ(RunUntilQuit([signalNumber] { ::raise(signalNumber); }), 0);
    EXPECT_EQ(app.ExitInstance(0), 0);
    EXPECT_FALSE(boxShown);
    EXPECT_EQ(Digest(floppy), before);
    const std::vector<CLogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 1u);  // the stop, and no write
    EXPECT_EQ(records[0].Message().rfind("The application has been stopped", 0), 0u) << records[0];
    const QByteArray settings = SettingsText();
    EXPECT_TRUE(settings.contains("Main.Pos.x=140\n") && settings.contains("Main.Pos.y=60\n")) << settings.constData();

    // After the run the signal has its default action again.
    struct sigaction current = {};
    // With a null new action, sigaction only reports the current one and changes nothing.
    ASSERT_EQ(::sigaction(signalNumber, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The returned text becomes the end of the test's name. GoogleTest
                             // requires such names to be unique and made of letters, digits or
                             // underscores; a signal added to the values needs its own name here,
                             // or it would be called SIGINT too.
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });
