// Reads a block device as the sector view's tools do, and prints one line:
//   find DEVICE           searches sectors 0 to 63 for "SECTORIX" in the background, as the
//                         find action does: "hits SECTOR:OFFSET ..." in hit order, or
//                         "cannot open"
//   record SECTOR DEVICE  shows SECTOR in a sector view window on DEVICE, whose record
//                         information action then reads the NTFS record there with a handle
//                         of its own: "record N entries", "no record", or "cannot open" when
//                         the window cannot open the device
//   view DEVICE           opens the device as the sector view does, the udisks2 open on the
//                         session's worker, and reads sector 3: "waited, read-only, sector 3
//                         read", or "waited, cannot open"
// The udisks2 tests run it as a user without the rights to the device node.
#include "tools/find/FindSearch.h"
#include "tools/ntfs/InfoNtfs.h"
#include "tools/ViewToolSet.h"
#include "view/SectorSession.h"
#include "view/ViewDisk.h"
#include "view/ViewDiskSupport.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

int Find(const char* device)
{
    CFindSearch::Request request;
    request.open = CFindSearch::DeviceReader(CDriveSource{device, 0, 0});
    request.range = {0, 63};
    request.pattern.textMode = kTextAscii;
    request.pattern.ascii.assign({'S', 'E', 'C', 'T', 'O', 'R', 'I', 'X'});
    request.pattern.unicode.assign({u'S'});

    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::string hits;
    CFindSearch search;
    const bool started = search.Start(std::move(request), [&](unsigned message, WPARAM offset, LPARAM sector) {
        std::lock_guard guard(lock);
        if (message == WM_FIND_HIT) {
            hits += " " + std::to_string(sector) + ":" + std::to_string(offset);
            search.Next();
        } else if (message == WM_FIND_ENDED) {
            done = true;
            ended.notify_all();
        }
    });
    if (!started)
        return 1;
    {
        std::unique_lock guard(lock);
        ended.wait(guard, [&] { return done; });
    }
    const CFindSearch::Outcome outcome = search.GetOutcome();
    search.Stop();
    std::printf(outcome.opened ? "hits%s\n" : "cannot open\n", hits.c_str());
    return 0;
}

int Record(int argc, char** argv, std::uint64_t sector, const char* device)
{
    // Qt wants a runtime folder of the user's own; the probe's user has none here.
    char runtime[] = "/tmp/sectorix-probe-XXXXXX";
    if (!::mkdtemp(runtime))
        return 1;
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        QApplication application(argc, argv);
        RegisterViewTools();
        CMainWindowDouble main;
        CTestDisk::Description description;
        description.source = CDriveSource{device, 0, 0};
        description.geometry = CSectorGeometry{64, 0, 0};
        CTestDisk disk(&main, description);
        // A refusal ends in the "Cannot open" box, and the window closes.
        const CBoxAnswerer answerer;
        const QPointer<CViewDisk> view = new CViewDisk(&main, &disk);
        disk.m_pView = view;
        (void)QTest::qWaitFor([&] { return view.isNull() || (view->IsOpen() && !view->IsPending()); }, 60000);
        auto* record = view && view->IsOpen() ? dynamic_cast<CNtfsRecord*>(view->ToolAction(CViewDisk::kInfoSelector))
                                              : nullptr;
        if (!record) {
            std::printf("cannot open\n");
        } else {
            view->GoToSector(sector);
            view->ReadSector(0, 0);
            (void)QTest::qWaitFor([&] { return record->Sector() == sector && record->HasRecord(); }, 10000);
            if (record->EntryCount() == 0)
                std::printf("no record\n");
            else
                std::printf("record %zu entries\n", record->EntryCount());
        }
        delete view.data();
    }
    ::rmdir(runtime);
    return 0;
}

int View(int argc, char** argv, const char* device)
{
    QCoreApplication application(argc, argv);
    CSectorSession session(512);
    const CDriveSource source{device, 0, 0};
    const CSessionOpen refused = session.Open(source);
    if (!CSectorSession::NeedsAuthorisation(refused)) {
        std::printf("opened without udisks2\n");
        return 0;
    }
    std::string line = "waited";
    QObject::connect(&session, &CSectorSession::opened, [&](const CSessionOpen& opened) {
        if (opened.access == SessionAccess::Failed) {
            line += ", cannot open";
            QCoreApplication::quit();
            return;
        }
        line += opened.access == SessionAccess::ReadOnly ? ", read-only" : ", read-write";
        session.RequestRead(3);
    });
    QObject::connect(&session, &CSectorSession::readDone, [&](const CSectorOutcome& outcome) {
        line += outcome.ok ? ", sector 3 read" : ", sector 3 unreadable";
        QCoreApplication::quit();
    });
    session.OpenAuthorised(source);
    QCoreApplication::exec();
    std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The line printed is the outcome; the log lines of the tools, the session and Qt would
    // come between.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (argc == 3 && std::strcmp(argv[1], "find") == 0)
        return Find(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "record") == 0)
        return Record(argc, argv, std::stoull(argv[2]), argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "view") == 0)
        return View(argc, argv, argv[2]);
    std::fprintf(stderr, "usage: %s find DEVICE | record SECTOR DEVICE | view DEVICE\n", argv[0]);
    return 2;
}
