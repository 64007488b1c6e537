// The program as main() runs it, on the floppy image named, with a user who opens the image's
// sector view, steps to SECTOR and presses Quit while that read has not answered:
//   exit_probe DEVICE SECTOR LOG_SOCKET
// Prints "pending" once the read waits, then "quit" as it presses Quit; ends as main() ends.
// The exit test runs it over a device that never answers.
#include "app/CommandLine.h"
#include "app/MainCommands.h"
#include "app/sectorix.h"
#include "base/GenericClass.h"
#include "base/TemplateDialog.h"
#include "disk/PhysicalDisk.h"
#include "view/ViewDisk.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 4)
        return 2;
    char* attach[] = {argv[0], argv[1], nullptr};
    if (const std::optional<int> code = CCommandLine::Handle(2, attach))
        return *code;
    const std::uint64_t sector = std::strtoull(argv[2], nullptr, 10);
    QApplication application(argc, argv);
    CSectorixApp app(argv[3]);
    if (!app.InitInstance())
        return app.ExitInstance(EXIT_FAILURE);

    enum class Step { Examined, Opened, Pending } step = Step::Examined;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        CGenericDisk* floppy = nullptr;
        for (CGenericDisk* disk : app.m_pMainDlg->m_pPhysical)
            if (disk && disk->GetSource().path == argv[1])
                floppy = disk;
        if (!floppy)
            return;
        CViewDisk* view = CViewDisk::Of(floppy);
        switch (step) {
        case Step::Examined:
            if (floppy->m_pButton && floppy->m_pButton->isEnabled()) {
                floppy->m_pButton->click();
                step = Step::Opened;
            }
            break;
        case Step::Opened:
            if (view && view->IsOpen() && !view->IsPending()) {
                view->GoToSector(sector);
                view->ReadSector(0, 0);
                step = Step::Pending;
                user.setInterval(500);
            }
            break;
        case Step::Pending:
            if (!view || !view->IsPending()) {
                std::printf("answered\n");
                QCoreApplication::exit(3);
                break;
            }
            std::printf("pending\nquit\n");
            std::fflush(stdout);
            user.stop();
            if (auto* quit = CTemplateDialog::Control<QPushButton>(app.m_pMainDlg.get(), IDC_QUIT))
                quit->click();
            break;
        }
    });
    user.start(20);
    const int exitCode = app.ExitInstance(QApplication::exec());
    CSectorixApp::LeaveIfThreadsRemain(exitCode);
    return exitCode;
}
