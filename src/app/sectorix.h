// The application object and the main selector window: one selector for each of the 36
// drive positions and the four tool selectors (refresh, on-screen report, printed report,
// about).
#pragma once

#include "platform/Syslog.h"

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

class CAboutCls;
class CEventLog;
class CGenericClass;
class CGenericDisk;
class CKeyTable;
class CLogicalDisk;
class CPhysicalDisk;
class CRegSave;
class CTerminationSignals;
class QDragEnterEvent;
class QDropEvent;
class QSocketNotifier;

class CSectorixDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kPhysicalDisks = 10;
    static constexpr int kLogicalDisks = 26;

    CSectorixDlg();
    ~CSectorixDlg() override;

    // Builds the window from the template "MAIN" and initialises it (hidden). False when
    // the template cannot be loaded.
    bool Create();
    // Deletes the drive objects and the actions, saves the position and closes the
    // settings store, then hides the window. Runs once; the destructor runs it if needed.
    void DestroyWindow();
    // The commands of the key table.
    void OnCommand(unsigned command);

    // The drive objects, the ten physical drives then the 26 letters: the window owns them.
    // Always 36: every position counts, also one whose object could not be made.
    std::vector<std::unique_ptr<CGenericDisk>> m_Disks;
    // The same drives, lent: by kind, and as the table the tool actions read.
    CPhysicalDisk* m_pPhysical[kPhysicalDisks] = {};
    CLogicalDisk* m_pLogical[kLogicalDisks] = {};
    std::vector<CGenericDisk*> m_AllDisks;
    std::unique_ptr<CRegSave> m_pSettings;
    QString m_strPosKey;
    // The tool actions by their action interface: the window binds, runs and deletes them.
    std::unique_ptr<CGenericClass> m_pScreenReport;
    std::unique_ptr<CGenericClass> m_pPrintReport;
    std::unique_ptr<CGenericClass> m_pRefresh;
    std::unique_ptr<CAboutCls> m_pAbout;
    const CKeyTable* m_hAccel = nullptr;

protected:
    // Quit, Escape and Close ask the application to end; the window stays until the
    // event loop has ended.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    // Image files and device nodes dropped from a file manager are attached as the command
    // line attaches them, then every drive is examined again as F5 does.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnInitDialog();
    void InstallKeyTable();
    void CreateDriveObjects();
    void DeleteDriveObjects();
    void CreateAboutAction();
    void CreateRefreshAction();
    // Tells, in a message box and on standard error, which attached paths got no position.
    void ReportUnplaced(const std::vector<std::string>& paths);
    // Tells, in a message box and on standard error, which paths could not be attached
    // (one "path: reason" each).
    void ReportRefused(const std::vector<std::string>& failures);
    // The message box of both: the heading, then one path a line.
    void ReportPaths(unsigned headingText, const QStringList& lines);
    void CreatePrintReportAction();
    void CreateScreenReportAction();
    void PostQuit();

    // The template's place of the window, in screen coordinates.
    QPoint m_ptTemplate;
    bool m_bDestroyed = false;
};

class CSectorixApp
{
public:
    // `logSocketPath`: where the start and stop events go: the system log, or a test's socket.
    explicit CSectorixApp(std::string logSocketPath = CSyslog::kSystemLog);
    ~CSectorixApp();
    CSectorixApp(const CSectorixApp&) = delete;
    CSectorixApp& operator=(const CSectorixApp&) = delete;

    // Reports the start, makes and shows the main window. False when there is no main
    // window; the program then ends (after ExitInstance). From here until ExitInstance,
    // SIGTERM and SIGINT end the event loop as Quit does, and every question box from
    // then on takes its default answer No: an unsaved sector change is not written.
    bool InitInstance();
    // Destroys the main window, reports the stop and returns `exitCode`.
    int ExitInstance(int exitCode);
    // After ExitInstance: ends the process at once with `exitCode` when a background thread
    // is still stuck in a device that does not answer; returns otherwise, so that the
    // program ends as usual.
    static void LeaveIfThreadsRemain(int exitCode);

    // Makes "SECTORIX" the X11 window class (WM_CLASS) of every window of the program.
    static void RegisterWindowClass();

    std::unique_ptr<CEventLog> m_pEventLog;
    std::unique_ptr<CSectorixDlg> m_pMainDlg;

private:
    void OnTerminationSignal();

    std::string m_strLogSocketPath;
    std::unique_ptr<CTerminationSignals> m_pTermination;
    std::unique_ptr<QSocketNotifier> m_pTerminationNotifier;
};
