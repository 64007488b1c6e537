// Writing one sector to a file, window-free: the file is replaced only once every byte
// has reached the disk, and a failure gives the file-error cause code the user is shown.
#pragma once

#include <QString>
#include <cstdint>

namespace SaveFile {

// The file-error cause codes the error message shows ("Error: 5").
enum Cause : int {
    kNone = 0,
    kGeneric = 1,
    kFileNotFound = 2,
    kBadPath = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidFile = 6,
    kRemoveCurrentDir = 7,
    kDirectoryFull = 8,
    kBadSeek = 9,
    kHardIO = 10,
    kSharingViolation = 11,
    kLockViolation = 12,
    kDiskFull = 13,
    kEndOfFile = 14,
};

// The cause code of a failed file call that set `errnoValue`.
int CauseOf(int errnoValue);

struct CResult
{
    bool ok = false;
    int cause = kNone;  // when not ok
};

// Writes `size` bytes of `data` to `path` through a temporary file that replaces `path`
// only once every byte has reached the disk: an existing file survives any failure
// (cannot open, cannot write, disk full at the end). A path that names anything but a
// regular file (a device node, FIFO, socket, folder, or a symbolic link to one or to
// nothing) is refused with kAccessDenied and left as it is. A failed open or write is logged
// with the path and errno (sectorix.tools).
CResult WriteSector(const QString& path, const std::uint8_t* data, std::uint32_t size);

}  // namespace SaveFile
