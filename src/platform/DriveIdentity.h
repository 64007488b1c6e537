// What names a drive across reboots and renames, for the write journal: the key under which
// its writes are kept and by which an undo checks that it writes to the drive it wrote to.
// Only sysfs, the udev database and stat(2) are read, never the device itself, so that
// asking is cheap and never waits on a disk that does not answer.
#pragma once

#include "platform/DriveSource.h"

#include <optional>
#include <string>

namespace DriveIdentity {

// One line of text, without tabs or line ends:
//   a disk        "disk wwn=W size=BYTES", else "disk serial=S size=BYTES", else (a loop
//                 device) "disk loop=BACKING offset=BYTES size=BYTES", else "disk node=PATH
//                 size=BYTES";
//   a partition   "part partuuid=U", else "part number=N start=SECTOR of DISK-IDENTITY";
//   an image file "file path=CANONICAL inode=N size=BYTES";
// then, for a window inside a file or device (a partition of an image), " window=FIRST+LENGTH".
// Nothing (errno set) when the path does not exist or is neither a block device nor a file.
std::optional<std::string> Of(const CDriveSource& source);

// The canonical absolute path of `path` (symbolic links and relative parts resolved), or the
// path as it stands when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

}  // namespace DriveIdentity
