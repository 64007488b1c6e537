/*
 * Builds one shell command in which the session script starts the program through setpriv as the
 * wanted user, then turns the exit status into a skip, a test failure or the trimmed output.
 */
#include "support/UdisksSession.h"

#include "support/Fixtures.h"

#include <gtest/gtest.h>

namespace Fixtures {

namespace {

const std::string kSession = SECTORIX_SOURCE_DIR "/tests/support/udisks-session.sh";
constexpr int kSkipped = 77;

}  // namespace

std::optional<std::string> RunInUdisksSession(const CUdisksRun& run, std::string* skipped)
{
    const std::string group = run.user == "nobody" ? "nogroup" : run.user;
    std::string output;
    const int status = RunCommand(Quote(kSession) + (run.withoutUdisks ? " --no-udisks " : " ") + Quote(run.device)
                                      + " -- setpriv --reuid=" + run.user + " --regid=" + group + " --clear-groups "
                                      + Quote(run.program) + " " + run.arguments + " " + Quote(run.device) + " 2>&1",
                                  &output);
    // Tested before the expectation below, so a session that cannot run counts as a skip and not
    // as a failure.
    if (status == kSkipped) {
        if (skipped)
            *skipped = output;
        return std::nullopt;
    }
    EXPECT_EQ(status, 0) << output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

}  // namespace Fixtures
