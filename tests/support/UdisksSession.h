// Runs a program as another user beside a udisks2 of the test's own (udisks-session.sh: a
// private mount namespace with its own system bus, polkitd and udisksd, which sees only the
// devices named). The session's polkit rule grants the udisks2 device opens to "nobody",
// wants an administrator's authentication for "bin" and refuses them to every other user.
#pragma once

#include <optional>
#include <string>

namespace Fixtures {

struct CUdisksRun
{
    std::string device;          // the only block device udisksd sees
    std::string user;            // "nobody" (granted), "bin" (authentication), "daemon" (refused) ...
    std::string program;         // run as `user`, with `arguments` then `device`
    std::string arguments;       // already quoted for the shell
    bool withoutUdisks = false;  // only the bus runs
};

// What the program printed (standard output and error, the last line breaks removed), with an
// ADD_FAILURE when it did not exit 0. Nothing when such a session cannot run here; the reason
// is then in *skipped.
std::optional<std::string> RunInUdisksSession(const CUdisksRun& run, std::string* skipped);

}  // namespace Fixtures
