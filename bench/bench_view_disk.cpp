// The UI-thread cost of showing a sector: ReadSector on an image file, from the read
// through the dump's repaint, in the offscreen platform. Each iteration reads another
// sector, so that the dump's marks are reset and every line is drawn again.
#include "view/ViewDiskSupport.h"

#include "view/HexEdit.h"
#include "view/ViewDisk.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr std::uint64_t kSectors = 63 * 16 * 20;

// Counts the dump's paint events, to show that each read is drawn.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    std::int64_t paints = 0;
};

struct OpenView
{
    QTemporaryDir dir;
    CMainWindowDouble main;
    std::unique_ptr<CTestDisk> disk;
    CViewDisk* view = nullptr;

    OpenView()
    {
        const QString image = dir.filePath(QStringLiteral("disk.img"));
        MakeImage(image, kSectors);
        CTestDisk::Description description;
        description.source.path = image.toStdString();
        description.geometry = {63, 16, 20};
        disk = std::make_unique<CTestDisk>(&main, description);
        main.show();
        view = new CViewDisk(&main, disk.get());
        disk->m_pView = view;
        // Painting starts once the window is exposed.
        while (view->windowHandle() && !view->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    }

    ~OpenView() { delete view; }
};

void BM_ReadAndShowSector(benchmark::State& state)
{
    OpenView open;
    if (!open.view->IsOpen()) {
        state.SkipWithError("the view did not open");
        return;
    }
    PaintCounter counter;
    open.view->m_pHexEdit->installEventFilter(&counter);
    std::uint64_t sector = 0;
    for (auto _ : state) {
        sector = (sector + 997) % kSectors;
        open.view->GoToSector(sector);
        open.view->ReadSector(0, 0);
        benchmark::DoNotOptimize(open.view->m_pBuffer[0]);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["paints_per_read"] =
        benchmark::Counter(static_cast<double>(counter.paints), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadAndShowSector)->Unit(benchmark::kMicrosecond);

void BM_ReadSameSectorAgain(benchmark::State& state)
{
    OpenView open;
    if (!open.view->IsOpen()) {
        state.SkipWithError("the view did not open");
        return;
    }
    for (auto _ : state) {
        open.view->ReadSector(0, 0);
        benchmark::DoNotOptimize(open.view->m_pBuffer[0]);
    }
}
BENCHMARK(BM_ReadSameSectorAgain)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sectorix"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
