#include "app/CommandLine.h"
#include "app/sectorix.h"
#include "view/ViewDisk.h"

#include <QApplication>
#include <cstdlib>

int main(int argc, char* argv[])
{
    // --help, --version and the text report need no window.
    if (const std::optional<int> code = CCommandLine::Handle(argc, argv))
        return *code;
    CViewDisk::SetReadOnlyMode(CCommandLine::ReadOnly());
    QApplication application(argc, argv);
    // The installed desktop entry: Wayland compositors and task bars match the windows to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.sectorix.Sectorix"));
    CSectorixApp app;
    const int exitCode = app.ExitInstance(app.InitInstance() ? QApplication::exec() : EXIT_FAILURE);
    CSectorixApp::LeaveIfThreadsRemain(exitCode);
    return exitCode;
}
