// The program's own start, as main.cpp makes it, ended at its first paint (FirstPaintExit.h):
// the measured program of bench_first_window. Its event log goes to the socket named by
// argv[1], a sink of the benchmark's own, so that the runs leave nothing in the system log.
#include "FirstPaintExit.h"
#include "app/CommandLine.h"
#include "app/sectorix.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    const std::string logSocket = argc > 1 ? argv[1] : std::string();
    int qtArgc = 1;
    if (const std::optional<int> code = CCommandLine::Handle(qtArgc, argv))
        return *code;
    QApplication application(qtArgc, argv);
    new CFirstPaintExit(application);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.sectorix.Sectorix"));
    CSectorixApp app(logSocket);
    return app.InitInstance() ? QApplication::exec() : EXIT_FAILURE;
}
