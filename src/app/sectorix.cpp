#include "app/sectorix.h"

#include "app/AboutCls.h"
#include "app/CommandLine.h"
#include "app/KeyTable.h"
#include "app/MainCommands.h"
#include "app/RefreshDisk.h"
#include "app/WindowPlacement.h"
#include "base/Console.h"
#include "base/DialogTemplate.h"
#include "base/EventLog.h"
#include "base/GenericClass.h"
#include "base/MessageBox.h"
#include "base/RegSave.h"
#include "base/Resources.h"
#include "base/TemplateDialog.h"
#include "base/Worker.h"
#include "disk/DiskReport.h"
#include "disk/DiskSet.h"
#include "disk/LogicalDisk.h"
#include "disk/PhysicalDisk.h"
#include "platform/TerminationSignals.h"
#include "tools/print/PrintDsk.h"
#include "tools/print/ScreenDsk.h"
#include "tools/ViewToolSet.h"
#include "view/ViewDisk.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned kUnplacedText = 2212;
constexpr unsigned kRefusedText = 2214;
constexpr unsigned kNotLocalText = 2215;
constexpr std::chrono::milliseconds kTeardownJoinWait{50};
constexpr const char* kProgramIcon = ":/icons/ABOUTICON.png";
constexpr const char* kPrintTemplate = "print";

}  // namespace

// --- CSectorixDlg ----------------------------------------------------------------

CSectorixDlg::CSectorixDlg() : QDialog(nullptr), m_strPosKey(QStringLiteral("Main.Pos")) {}

CSectorixDlg::~CSectorixDlg()
{
    DestroyWindow();
}

bool CSectorixDlg::Create()
{
    const std::optional<CDialogTemplate> dialogTemplate = CDialogTemplate::Load(QStringLiteral("main"));
    if (!dialogTemplate)
        return false;
    CTemplateDialog::Build(this, *dialogTemplate);
    // A window without an owner is placed in screen coordinates.
    const CDialogUnits units = CTemplateDialog::UnitsOf(this);
    m_ptTemplate = QPoint(units.X(dialogTemplate->rect.x()), units.Y(dialogTemplate->rect.y()));
    move(m_ptTemplate);
    setAcceptDrops(true);
    if (auto* quit = CTemplateDialog::Control<QPushButton>(this, IDC_QUIT)) {
        // Enter on the focused Quit button presses it.
        quit->setAutoDefault(true);
        connect(quit, &QPushButton::clicked, this, &CSectorixDlg::reject);
    }
    OnInitDialog();
    return true;
}

void CSectorixDlg::OnInitDialog()
{
    m_pSettings = std::make_unique<CRegSave>();
    QPoint saved;
    if (m_pSettings->ReadPosition(m_strPosKey, saved)) {
        // A place that no screen shows any more would lose the window: the template's
        // place on the primary screen stands in for it.
        QList<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens())
            screens.append(screen->availableGeometry());
        const QScreen* primary = QGuiApplication::primaryScreen();
        const QPoint fallback = (primary ? primary->availableGeometry().topLeft() : QPoint()) + m_ptTemplate;
        move(PlaceOnScreens(QRect(saved, size()), screens, fallback));
    }

    // The icon of every window of the program.
    if (const QIcon icon = CTemplateDialog::Picture(QLatin1String(kProgramIcon)); !icon.isNull())
        QApplication::setWindowIcon(icon);

    InstallKeyTable();

    // The drives open sector view windows, and those carry the tools.
    CViewDisk::InstallViewFactory();
    RegisterViewTools();
    CreateDriveObjects();

    CreateAboutAction();
    CreateRefreshAction();
    CreatePrintReportAction();
    CreateScreenReportAction();
}

void CSectorixDlg::InstallKeyTable()
{
    m_hAccel = CKeyTable::Load(QStringLiteral("Main"));
    if (!m_hAccel)
        return;
    for (const CKeyTableEntry& entry : m_hAccel->Entries()) {
        // Window context: the keys act while this window or one of its controls has the
        // keyboard, never in another window of the program.
        auto* shortcut = new QShortcut(QKeySequence(entry.key), this);
        shortcut->setContext(Qt::WindowShortcut);
        const unsigned command = entry.command;
        connect(shortcut, &QShortcut::activated, this, [this, command] { OnCommand(command); });
    }
}

// --- Drive objects ---------------------------------------------------------------
// Positions 0 to 9 are the physical drives (floppies A and B, hard disks 0 to 7), the
// letters A to Z the logical ones. A drive object binds its own selector (1900 + n,
// 1700 + n) and enables it when its drive answers.

void CSectorixDlg::CreateDriveObjects()
{
    // Unexamined: the refresh action examines them in the background once the window shows.
    m_Disks = CreateAllDisks(this, false);
    for (const std::unique_ptr<CGenericDisk>& disk : m_Disks)
        m_AllDisks.push_back(disk.get());
    for (int n = 0; n < kPhysicalDisks; ++n)
        m_pPhysical[n] = static_cast<CPhysicalDisk*>(m_AllDisks[n]);
    for (int n = 0; n < kLogicalDisks; ++n)
        m_pLogical[n] = static_cast<CLogicalDisk*>(m_AllDisks[kPhysicalDisks + n]);
}

void CSectorixDlg::DeleteDriveObjects()
{
    // A drive object closes its sector view window, if one is open, when it is deleted.
    // One at a time, in order, and each lent pointer dropped once its drive is gone.
    for (int n = 0; n < static_cast<int>(m_Disks.size()); ++n) {
        m_Disks[n].reset();
        if (n < kPhysicalDisks)
            m_pPhysical[n] = nullptr;
        else if (n < kPhysicalDisks + kLogicalDisks)
            m_pLogical[n - kPhysicalDisks] = nullptr;
    }
    m_Disks.clear();
    m_AllDisks.clear();
}

// ---------------------------------------------------------------------------------

void CSectorixDlg::CreateAboutAction()
{
    m_pAbout = std::make_unique<CAboutCls>(this);
    m_pAbout->CreateSelector(QStringLiteral("AboutCls"), IDC_ABOUT);
}

void CSectorixDlg::CreateRefreshAction()
{
    auto refresh = std::make_unique<CRefreshDisk>(this, m_AllDisks.data(), static_cast<int>(m_AllDisks.size()), 0);
    refresh->SetUnplacedHandler([this](const std::vector<std::string>& paths) { ReportUnplaced(paths); });
    CRefreshDisk* const refreshDisk = refresh.get();
    m_pRefresh = std::move(refresh);
    m_pRefresh->CreateSelector(QStringLiteral("RefrDsk"), IDC_REFRESH);
    m_pRefresh->Execute();
    std::vector<std::string> served = CCommandLine::TakeWindowPaths();
    if (!served.empty())
        refreshDisk->AttachAndExecute(std::move(served), [this](const std::vector<std::string>& failures) {
            for (const std::string& failure : failures)
                Console::Complain(QString::fromStdString(failure));
            if (!failures.empty())
                ReportRefused(failures);
        });
}

void CSectorixDlg::ReportUnplaced(const std::vector<std::string>& paths)
{
    QStringList lines;
    for (const std::string& path : paths) {
        lines.append(QString::fromStdString(path));
        Console::Complain(DiskReport::UnplacedText(path));
    }
    ReportPaths(kUnplacedText, lines);
}

void CSectorixDlg::ReportRefused(const std::vector<std::string>& failures)
{
    QStringList lines;
    for (const std::string& failure : failures) {
        lines.append(QString::fromStdString(failure));
        Console::Complain(lines.back());
    }
    ReportPaths(kRefusedText, lines);
}

void CSectorixDlg::ReportPaths(unsigned headingText, const QStringList& lines)
{
    QString list;
    for (const QString& line : lines)
        list += QLatin1Char('\n') + DiskTexts::EscapeControls(line);
    CMessageBox::Information(this, CExtString(headingText) + list);
}

void CSectorixDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CSectorixDlg::dropEvent(QDropEvent* event)
{
    auto* refresh = dynamic_cast<CRefreshDisk*>(m_pRefresh.get());
    if (!refresh || !event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    std::vector<std::string> paths;
    std::vector<std::string> notLocal;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
        else
            notLocal.push_back((url.toDisplayString() + QStringLiteral(": ") + CExtString(kNotLocalText)).toStdString());
    }
    if (paths.empty()) {
        ReportRefused(notLocal);
        return;
    }
    refresh->AttachAndExecute(std::move(paths), [this, notLocal](const std::vector<std::string>& failures) {
        std::vector<std::string> refused = notLocal;
        refused.insert(refused.end(), failures.begin(), failures.end());
        if (!refused.empty())
            ReportRefused(refused);
    });
}

void CSectorixDlg::CreatePrintReportAction()
{
    m_pPrintReport = std::make_unique<CPrintDsk>(this, QString::fromLatin1(kPrintTemplate), m_AllDisks.data(),
                                                 static_cast<int>(m_AllDisks.size()));
    m_pPrintReport->CreateSelector(QStringLiteral("GenePrt"), IDC_PRINT_REPORT);
}

void CSectorixDlg::CreateScreenReportAction()
{
    m_pScreenReport = std::make_unique<CScreenDsk>(this, m_AllDisks.data(), static_cast<int>(m_AllDisks.size()), 0);
    m_pScreenReport->CreateSelector(QStringLiteral("ScrnDsk"), IDC_SCREEN_REPORT);
}

void CSectorixDlg::DestroyWindow()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    // The report window draws the drives: it closes before they go, since closing a sector
    // view may ask a question, and so repaint it, while they are deleted.
    if (auto* screenReport = dynamic_cast<CScreenDsk*>(m_pScreenReport.get()))
        screenReport->CloseWindow();
    // The refresh action goes first too: an answer of its background examination must not
    // reach a drive that is being deleted (closing a view may run a question's event loop).
    m_pRefresh.reset();
    DeleteDriveObjects();
    m_pPrintReport.reset();
    m_pScreenReport.reset();
    m_pAbout.reset();
    if (m_pSettings) {
        const QPoint topLeft = frameGeometry().topLeft();
        m_pSettings->WritePosition(m_strPosKey, topLeft.x(), topLeft.y());
        m_pSettings.reset();
    }
    hide();
}

void CSectorixDlg::OnCommand(unsigned command)
{
    CGenericClass* action = nullptr;
    switch (command) {
    case ID_MAIN_REFRESH: action = m_pRefresh.get(); break;
    case ID_MAIN_PRINT_REPORT: action = m_pPrintReport.get(); break;
    case ID_MAIN_SCREEN_REPORT: action = m_pScreenReport.get(); break;
    default: break;  // F1 is taken and does nothing
    }
    if (!action)
        return;
    // As pressing the selector: the focus ends on it.
    if (action->m_pButton)
        action->m_pButton->Press();
    else
        action->Execute();
}

void CSectorixDlg::reject()
{
    PostQuit();
}

void CSectorixDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    PostQuit();
}

void CSectorixDlg::PostQuit()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// --- CSectorixApp ----------------------------------------------------------------

CSectorixApp::CSectorixApp(std::string logSocketPath) : m_strLogSocketPath(std::move(logSocketPath)) {}

CSectorixApp::~CSectorixApp()
{
    // The window goes before the log, and both before the signal handling.
    m_pMainDlg.reset();
    m_pEventLog.reset();
}

void CSectorixApp::RegisterWindowClass()
{
    // The X11 platform takes the class of WM_CLASS from the application name once, when it
    // makes the program's first native window, and keeps it for every later window.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    const QString applicationName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("SECTORIX"));
    {
        QWindow first;
        first.create();
    }
    QCoreApplication::setApplicationName(applicationName);
}

bool CSectorixApp::InitInstance()
{
    // The executable's name: the caption of message boxes and the identity of log records.
    QCoreApplication::setApplicationName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    RegisterWindowClass();
    CResources::InstallQtTranslations();

    // From the start on: a signal that comes while the window is made ends the run once the
    // event loop starts, with its stop record.
    m_pTermination = CTerminationSignals::Install();
    if (m_pTermination) {
        m_pTerminationNotifier =
            std::make_unique<QSocketNotifier>(m_pTermination->ReadDescriptor(), QSocketNotifier::Read);
        QObject::connect(m_pTerminationNotifier.get(), &QSocketNotifier::activated,
                         [this] { OnTerminationSignal(); });
    }

    m_pEventLog = std::make_unique<CEventLog>(QCoreApplication::applicationName(), CEventLog::kAllTypes, m_strLogSocketPath);
    m_pEventLog->Report(CEventLog::kStarted, CEventLog::Warning);

    auto mainDlg = std::make_unique<CSectorixDlg>();
    if (!mainDlg->Create())
        return false;
    m_pMainDlg = std::move(mainDlg);
    m_pMainDlg->show();
    return true;
}

void CSectorixApp::OnTerminationSignal()
{
    if (!m_pTermination || m_pTermination->TakeSignal() == 0)
        return;
    // Nobody is there to answer: the teardown writes nothing the user did not confirm.
    CMessageBox::SetUnattended(true);
    // Ends every event loop, also that of a box that is open now.
    QCoreApplication::exit(0);
}

int CSectorixApp::ExitInstance(int exitCode)
{
    {
        // A background thread that has not stopped by then is stuck in a device: the windows
        // and drives go without waiting for it any longer (LeaveIfThreadsRemain).
        const CWorker::CJoinWaitLimit teardown(kTeardownJoinWait);
        // A signal during the teardown still answers its questions with No.
        if (m_pMainDlg)
            m_pMainDlg->DestroyWindow();
    }
    if (m_pEventLog)
        m_pEventLog->Report(CEventLog::kStopped, CEventLog::Warning);
    m_pEventLog.reset();
    m_pMainDlg.reset();
    // A signal now takes its default action again.
    m_pTerminationNotifier.reset();
    m_pTermination.reset();
    return exitCode;
}

void CSectorixApp::LeaveIfThreadsRemain(int exitCode)
{
    // Such a thread cannot be joined, and when its read returns at last it must not meet the
    // static objects that exit() destroys. The settings are saved and the stop is reported by
    // now, and nothing else is buffered but standard output: the process ends without it.
    if (CWorker::AbandonedThreads() == 0)
        return;
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
