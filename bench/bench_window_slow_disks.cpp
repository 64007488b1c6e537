// The main window beside slow host disks: a bare QDialog built and shown (the reference), and
// the main window built and shown (its 36 drive objects made, the examination started) on this
// machine, and, as root, with a host disk added that answers in 200 ms a read or never (nbdkit
// with a delay of an hour, ended by its process id when the case ends). The host disks are
// whole loop devices without partitions: the drives whose file system the drive map probes.
#include "app/sectorix.h"
#include "disk/DiskExaminer.h"
#include "platform/DriveMap.h"
#include "support/Fixtures.h"
#include "support/NbdDevice.h"
#include "WidgetBench.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

namespace {

// The settings the main window writes at its end go to a folder of the benchmark's own.
void UseOwnSettings()
{
    static QTemporaryDir config;
    static const bool set = qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    (void)set;
}

void BM_FirstWindow_BareDialog(benchmark::State& state)
{
    WidgetBench::BareDialog(state);
}
BENCHMARK(BM_FirstWindow_BareDialog)->Unit(benchmark::kMillisecond)->UseRealTime();

// A host disk without partitions behind nbdkit's delay filter, nbdfuse and a loop device.
class CHostDisk
{
public:
    explicit CHostDisk(const std::string& readDelay)
    {
        if (const std::optional<std::string> why = Fixtures::CNbdDevice::Unavailable(true)) {
            m_error = *why;
            return;
        }
        const std::string image = m_dir.File("host.img");
        if (!Fixtures::FormatVolume(image, 16 << 20, Fixtures::Content::Fat16, "HOST", &m_error))
            return;
        Fixtures::CNbdDevice::Setup setup;
        setup.filters = {"delay"};
        setup.parameters = {image, "rdelay=" + readDelay};
        setup.loopOptions = "--direct-io=on";
        m_device = Fixtures::CNbdDevice::Start(m_dir.Path().string(), setup, &m_error);
    }
    const std::string& Error() const { return m_error; }

private:
    Fixtures::CTempDir m_dir;
    std::unique_ptr<Fixtures::CNbdDevice> m_device;
    std::string m_error;
};

// state.range(0): 0 this machine's drives, 1 with a host disk of 200 ms a read, 2 with one
// that never answers.
void BM_FirstWindow_MainWindow(benchmark::State& state)
{
    UseOwnSettings();
    CDriveMap::DetachAll();
    std::optional<CHostDisk> host;
    if (state.range(0) > 0) {
        host.emplace(state.range(0) == 1 ? "200ms" : "3600");
        if (!host->Error().empty()) {
            state.SkipWithError(host->Error().c_str());
            return;
        }
    }
    for (auto _ : state) {
        auto window = std::make_unique<CSectorixDlg>();
        if (!window->Create()) {
            state.SkipWithError("the main window's template did not load");
            return;
        }
        window->show();
        WidgetBench::WaitExposed(window.get());
        state.PauseTiming();
        // A read that never answers stays behind on the examiner's pool.
        window->DestroyWindow();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstWindow_MainWindow)->ArgName("hostdisk")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
