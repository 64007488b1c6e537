// Raw access for a user whom open(2) refuses a block device: udisks2 opens the device for
// the program, once polkit has authorised the user (asking for a password when its rules
// say so), and passes the descriptor over the system bus. No setuid helper, no program
// running as root.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <string>

namespace UDisks {

// Why OpenDevice got no descriptor where no errno says it. Negative, so that they never
// stand for a system error.
constexpr int kNoSystemBus = -1;     // the system bus cannot be reached
constexpr int kNoService = -2;       // no udisks2 service on the bus
constexpr int kUnknownDevice = -3;   // udisks2 does not know the device
constexpr int kNotAuthorised = -4;   // polkit refused the authorisation
constexpr int kNoAgent = -5;         // polkit wanted an authentication that nothing could ask for
                                     // (no authentication agent in the session)

// How long OpenDevice waits for an answer: polkit may be waiting for the user to type a
// password meanwhile.
constexpr std::uint64_t kTimeoutMicroseconds = 5ull * 60 * 1000 * 1000;

// Asks udisks2 for block device `path` opened with `flags`: O_RDONLY, O_WRONLY or O_RDWR,
// plus O_DIRECT, O_DSYNC, O_SYNC, O_NONBLOCK (the others are dropped). Returns the
// descriptor (owned by the caller, close-on-exec), or an invalid one with *error:
//   kNoSystemBus, kNoService, kUnknownDevice  udisks2 could not be asked;
//   kNotAuthorised, kNoAgent                  polkit did not authorise the open;
//   ECANCELED      the user dismissed the authorisation dialog;
//   another errno  udisks2 could not open the device (EROFS for a read-only one ...).
// The call allows interactive authorisation: polkit asks through the session's
// authentication agent (a desktop's, or pkttyagent on a terminal).
// `detail` (when not null) receives udisks2's own message. Blocks the calling thread.
CFileDescriptor OpenDevice(const std::string& path, int flags, int* error, std::string* detail = nullptr);

// From now on, when this process has a terminal (standard input), OpenDevice starts a text
// authentication agent for this process there for the length of each request (pkttyagent
// --process, much as systemctl starts one), so that polkit asks for the password on the
// terminal. For the command-line forms; the window relies on the desktop's agent.
void AskOnTerminal();

// The group whose members may open block device `path` ("disk", "floppy", "cdrom" ...):
// the node's group, or "disk" where the node belongs to root's group (a machine without
// udev rules). Empty when `path` is no block device.
std::string AccessGroup(const std::string& path);

}  // namespace UDisks
