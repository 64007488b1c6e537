// Time from a process's start to its first painted window: the program (first_window_app, the
// start of main.cpp) beside a bare Qt dialog (first_window_bare), started in turn, 15 runs each
// after one warm-up run each; medians and their ratio. Both run under the platform of the
// environment (offscreen when no display is named) with a settings folder and a system log of
// the benchmark's own.
//   bench_first_window [RUNS]
#include "support/LogSink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Milliseconds from the spawn of `program` to its exit; negative when it failed.
double TimeToExit(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Qt's notes on the platform go nowhere; a failure shows as a failed run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::string app = (folder / "first_window_app").string();
    const std::string bare = (folder / "first_window_bare").string();

    char scratchTemplate[] = "/tmp/sectorix-first-window.XXXXXX";
    const char* scratch = mkdtemp(scratchTemplate);
    if (!scratch)
        return 1;
    setenv("XDG_CONFIG_HOME", scratch, 1);
    setenv("XDG_RUNTIME_DIR", scratch, 1);
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY") && !getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int result = 0;
    {
        const CLogSink log(std::string(scratch) + "/log.socket");
        const std::vector<std::string> appArguments{log.Path()};
        std::vector<double> appTimes, bareTimes;
        for (int run = -1; run < runs && result == 0; ++run) {
            const double appTime = TimeToExit(app, appArguments);
            const double bareTime = TimeToExit(bare, {});
            if (appTime < 0 || bareTime < 0) {
                std::fprintf(stderr, "bench_first_window: %s failed; run it alone to see why\n",
                             appTime < 0 ? app.c_str() : bare.c_str());
                result = 1;
            } else if (run >= 0) {  // run -1 warms the caches
                appTimes.push_back(appTime);
                bareTimes.push_back(bareTime);
            }
        }
        if (result == 0) {
            const double appMedian = Median(appTimes), bareMedian = Median(bareTimes);
            std::printf("first window, median of %d interleaved runs (platform %s)\n", runs,
                        getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "of the display");
            std::printf("  bare Qt dialog   %7.1f ms  (%.1f to %.1f)\n", bareMedian,
                        *std::min_element(bareTimes.begin(), bareTimes.end()),
                        *std::max_element(bareTimes.begin(), bareTimes.end()));
            std::printf("  sectorix         %7.1f ms  (%.1f to %.1f)\n", appMedian,
                        *std::min_element(appTimes.begin(), appTimes.end()),
                        *std::max_element(appTimes.begin(), appTimes.end()));
            std::printf("  ratio            %7.2f\n", appMedian / bareMedian);
        }
    }
    std::filesystem::remove_all(scratch);
    return result;
}
