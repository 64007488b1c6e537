// Raw access for a user whom open(2) refuses a block device: udisks2 opens the device for
// the program, once polkit has authorised the user (asking for a password when its rules
// say so), and passes the descriptor over the system bus. No setuid helper, no program
// running as root.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <string>

namespace UDisks {

// The error of OpenDevice when udisks2 cannot be asked at all: no system bus, no udisksd,
// or a udisks2 that does not know the device.
constexpr int kNotReachable = -1;

// How long OpenDevice waits for an answer: polkit may be waiting for the user to type a
// password meanwhile.
constexpr std::uint64_t kTimeoutMicroseconds = 5ull * 60 * 1000 * 1000;

// Asks udisks2 for block device `path` opened with `flags`: O_RDONLY, O_WRONLY or O_RDWR,
// plus O_DIRECT, O_DSYNC, O_SYNC, O_NONBLOCK (the others are dropped). Returns the
// descriptor (owned by the caller, close-on-exec), or an invalid one with *error:
//   kNotReachable  udisks2 could not be asked;
//   ECANCELED      the user dismissed the authorisation dialog;
//   EACCES         polkit refused the authorisation;
//   another errno  udisks2 could not open the device (EROFS for a read-only one ...).
// `detail` (when not null) receives udisks2's own message. Blocks the calling thread.
CFileDescriptor OpenDevice(const std::string& path, int flags, int* error, std::string* detail = nullptr);

// The group whose members may open block device `path` ("disk", "floppy", "cdrom" ...):
// the node's group, or "disk" where the node belongs to root's group (a machine without
// udev rules). Empty when `path` is no block device.
std::string AccessGroup(const std::string& path);

}  // namespace UDisks
