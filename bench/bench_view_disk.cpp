// The sector view, in the offscreen platform, side by side in one run:
// - the first window: a sector view on an image, built, shown and showing sector 0, against a
//   bare QDialog built and shown;
// - the resident memory that 0, 1 and 8 open views add;
// - one CTRL step: the UI thread's time for the key (the read itself runs on the view's
//   worker), and the time until the sector is shown, on a quiet device and on one that
//   answers each read after 200 ms.
#include "view/CountingSource.h"
#include "view/ViewDiskSupport.h"

#include "base/WindowMessage.h"
#include "view/HexEdit.h"
#include "view/ViewDisk.h"
#include "WidgetBench.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::uint64_t kSectors = 63 * 16 * 20;

std::int64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    std::int64_t resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Passes reads and writes on to a real device, each after `delay`.
class CDelayedSource : public CSectorSource
{
public:
    CDelayedSource(std::unique_ptr<CSectorDevice> device, std::chrono::milliseconds delay)
        : m_device(std::move(device)), m_delay(delay)
    {
    }
    IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        std::this_thread::sleep_for(m_delay);
        return m_device->Read(offset, buffer);
    }
    IoResult Write(std::uint64_t offset, std::span<const std::uint8_t> data) override
    {
        std::this_thread::sleep_for(m_delay);
        return m_device->Write(offset, data);
    }

private:
    std::unique_ptr<CSectorDevice> m_device;
    std::chrono::milliseconds m_delay;
};

void UseDelay(std::chrono::milliseconds delay)
{
    if (delay.count() == 0) {
        CSectorSession::SetSourceOpener({});
        return;
    }
    CSectorSession::SetSourceOpener([delay](const CDriveSource& source, DeviceAccess access,
                                            AccessFallback fallback) -> CSourceOpenResult {
        COpenResult opened = CSectorDevice::Open(source, access, fallback);
        if (!opened)
            return opened.Error();
        return std::unique_ptr<CSectorSource>(std::make_unique<CDelayedSource>(std::move(*opened), delay));
    });
}

struct Image
{
    QTemporaryDir dir;
    QString path;
    Image() : path(dir.filePath(QStringLiteral("disk.img"))) { MakeImage(path, kSectors); }
};

struct OpenViews
{
    CMainWindowDouble main;
    std::vector<std::unique_ptr<CTestDisk>> disks;
    std::vector<CViewDisk*> views;

    OpenViews(const QString& image, int count)
    {
        main.show();
        for (int i = 0; i < count; ++i) {
            CTestDisk::Description description;
            description.source.path = image.toStdString();
            description.geometry = {63, 16, 20};
            disks.push_back(std::make_unique<CTestDisk>(&main, description));
            auto* view = new CViewDisk(&main, disks.back().get());
            disks.back()->m_pView = view;
            views.push_back(view);
            WidgetBench::WaitExposed(view);
            WaitForView(view);
        }
    }

    ~OpenViews()
    {
        for (CViewDisk* view : views)
            delete view;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

void BM_FirstWindow_BareDialog(benchmark::State& state)
{
    WidgetBench::BareDialog(state);
}
BENCHMARK(BM_FirstWindow_BareDialog)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstWindow_SectorView(benchmark::State& state)
{
    Image image;
    for (auto _ : state) {
        const OpenViews open(image.path, 1);
        benchmark::DoNotOptimize(open.views.front()->m_pBuffer[0]);
    }
}
BENCHMARK(BM_FirstWindow_SectorView)->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory of the views themselves: a first view is opened and closed before the
// measurement, so that the libraries and caches every window shares are already in.
void BM_ResidentMemory(benchmark::State& state)
{
    Image image;
    { const OpenViews warm(image.path, 1); }
    const int count = static_cast<int>(state.range(0));
    std::int64_t added = 0;
    std::int64_t windowBytes = 0;
    for (auto _ : state) {
        const std::int64_t before = ResidentBytes();
        const OpenViews open(image.path, count);
        added = ResidentBytes() - before;
        // The window's own pixels: its backing store, 4 bytes a pixel.
        for (const CViewDisk* view : open.views)
            windowBytes += static_cast<std::int64_t>(view->width() * view->devicePixelRatioF())
                           * static_cast<std::int64_t>(view->height() * view->devicePixelRatioF()) * 4;
    }
    const double views = count ? count : 1;
    state.counters["added_KiB"] = static_cast<double>(added) / 1024;
    state.counters["per_view_KiB"] = static_cast<double>(added) / 1024 / views;
    state.counters["beyond_window_KiB"] = static_cast<double>(added - windowBytes) / 1024 / views;
}
BENCHMARK(BM_ResidentMemory)->Arg(0)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

// One CTRL+DOWN in the dump: the manual time is the UI thread's handling of the key; the
// counter `shown_ms` the time until the next sector is on screen.
void BM_CtrlStep(benchmark::State& state)
{
    const std::chrono::milliseconds delay(state.range(0));
    Image image;
    UseDelay(delay);
    {
        const OpenViews open(image.path, 1);
        CViewDisk* view = open.views.front();
        double shownMs = 0;
        for (auto _ : state) {
            QEventLoop loop;
            const auto connection = QObject::connect(view, &CViewDisk::sectorShown, &loop, &QEventLoop::quit);
            const auto start = std::chrono::steady_clock::now();
            view->SendMessage(WM_HEXEDIT_STEP, 1, 1);
            const auto handled = std::chrono::steady_clock::now();
            loop.exec();
            const auto shown = std::chrono::steady_clock::now();
            QObject::disconnect(connection);
            state.SetIterationTime(std::chrono::duration<double>(handled - start).count());
            shownMs += std::chrono::duration<double, std::milli>(shown - start).count();
        }
        state.counters["shown_ms"] = shownMs / static_cast<double>(state.iterations());
    }
    UseDelay(std::chrono::milliseconds(0));
}
BENCHMARK(BM_CtrlStep)->Arg(0)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
