// Where the bytes of a drive are: a window on a block device node or an image file, on an NBD
// export named by its URI, or on a virtual-machine disk image that qemu-nbd serves.
#pragma once

#include <cstdint>
#include <string>

// How `CDriveSource::path` is reached. Only Path is ever given to open(2); an NBD URI never is,
// and a disk image is read through qemu-nbd, never as raw bytes.
enum class SourceKind : std::uint8_t
{
    Path,       // a device node or raw image file, opened by open(2)
    NbdUri,     // an NBD URI (nbd://, nbds://, nbd+unix://, nbds+unix://, nbd+vsock://...)
    DiskImage,  // a qcow2, VMDK, VHDX, VDI or QED file, served by qemu-nbd (imageFormat)
};

// A drive is the byte range [firstByte, firstByte + lengthBytes) of `path`. Whole disks and
// partitions that have their own device node use firstByte 0 and lengthBytes 0; a partition
// inside an image file or export is a window on it. Offsets given to CSectorDevice are
// relative to firstByte: the window is converted to absolute offsets there and nowhere else.
struct CDriveSource
{
    std::string path;              // device node ("/dev/sda1"), image file, or the NBD URI
    std::uint64_t firstByte = 0;   // absolute byte offset of the drive's byte 0 in `path`
    std::uint64_t lengthBytes = 0; // length of the window in bytes; 0 = up to the end of `path`
    SourceKind kind = SourceKind::Path;
    std::string imageFormat = {};  // DiskImage: qemu's name of the format ("qcow2", "vmdk" ...)

    friend bool operator==(const CDriveSource&, const CDriveSource&) = default;
};

namespace DriveSource {

// Whether `text` begins with one of the NBD URI schemes followed by "://".
bool LooksLikeNbdUri(const std::string& text);

// qemu's format name of a virtual-disk image, by the magic at its head (`head`: its first
// bytes, at least 72 for VDI's); empty for anything else (raw images included).
std::string ImageFormatOfHead(const unsigned char* head, std::size_t length);

// What a name given by the user (command line, dropped file) stands for. The rule: a name
// that exists in the file system (stat(2) answers) is a path, even when it is spelt like a
// URI ("nbd://x" is a file when such a file exists, relative to the working directory); a
// regular file whose head carries a virtual-disk magic is a DiskImage, any other existing
// name is a Path. A name that does not exist and begins with an NBD scheme is an NbdUri;
// anything else is a Path (whose open then fails with ENOENT). Reads at most the head of a
// regular file.
CDriveSource Named(const std::string& name);

// A URI for people and logs: without its user information (user:password@) and without the
// query parameters that carry a secret or where one is kept (tls-psk-file, and every one whose
// name holds "password", "passwd", "secret", "token" or "key"). Anything that is not a URI is
// returned as it stands.
std::string RedactedUri(const std::string& uri);

// `source.path` as people and logs see it: RedactedUri for an NBD URI, else the path.
std::string DisplayName(const CDriveSource& source);

}  // namespace DriveSource
