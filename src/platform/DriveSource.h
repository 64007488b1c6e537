// Where the bytes of a drive are: a window on a block device node or an image file.
#pragma once

#include <cstdint>
#include <string>

// A drive is the byte range [firstByte, firstByte + lengthBytes) of `path`. Whole disks and
// partitions that have their own device node use firstByte 0 and lengthBytes 0; a partition
// inside an image file is a window on the file. Offsets given to CSectorDevice are relative to
// firstByte: the window is converted to absolute file offsets there and nowhere else.
struct CDriveSource
{
    std::string path;              // device node ("/dev/sda1") or image file, as opened by open(2)
    std::uint64_t firstByte = 0;   // absolute byte offset of the drive's byte 0 in `path`
    std::uint64_t lengthBytes = 0; // length of the window in bytes; 0 = up to the end of `path`

    friend bool operator==(const CDriveSource&, const CDriveSource&) = default;
};
