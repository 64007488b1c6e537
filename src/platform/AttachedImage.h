// Image files and devices named on the command line, and what each of them is: a floppy, a
// partitioned disk or a bare volume.
#pragma once

#include "platform/BlkidProbe.h"
#include "platform/DriveSource.h"

#include <cstdint>
#include <string>
#include <vector>

// A standard floppy format, found by the exact size of an image.
struct CFloppyFormat
{
    std::uint64_t sizeBytes;
    std::uint32_t cylinders;
    std::uint32_t heads;
    std::uint32_t sectorsPerTrack;
};

// The format of a floppy image of `sizeBytes` (160 KiB to 2.88 MiB), or null.
const CFloppyFormat* FloppyFormatOfSize(std::uint64_t sizeBytes);

enum class AttachedKind {
    Floppy,
    Partitioned,
    Bare,
};

struct CAttached
{
    std::string path;          // as given: a path, or an NBD URI (sourceKind)
    SourceKind sourceKind = SourceKind::Path;
    std::string imageFormat;   // a DiskImage's format
    std::uint64_t fileBytes = 0; // a DiskImage's file size, which tells that it changed
    AttachedKind kind = AttachedKind::Bare;
    bool blockDevice = false;
    std::string kernelName;    // of a block device, for its counters and drive type
    std::uint64_t device = 0;  // st_dev and st_ino of a file, st_rdev of a device: identity
    std::uint64_t inode = 0;
    std::uint64_t sizeBytes = 0;
    std::int64_t mtimeNs = 0;
    bool available = true;     // false once the file cannot be opened any more
    bool removable = false;    // a block device sysfs marks removable
    bool listed = false;       // a device the machine's scan lists: it keeps the form the scan
                               // gives it (its own partition nodes) and only comes first
    std::vector<BlkidProbe::CTableEntry> partitions;  // Partitioned: the table, extended containers included

    // The bytes of the window [firstByte, firstByte + lengthBytes) of what is attached.
    CDriveSource Source(std::uint64_t firstByte = 0, std::uint64_t lengthBytes = 0) const
    {
        return CDriveSource{path, firstByte, lengthBytes, sourceKind, imageFormat};
    }
    // How people and logs name it: an NBD URI without its secrets.
    std::string DisplayName() const { return DriveSource::DisplayName(Source()); }
};

// Reads the table of an attached path again and decides what it is. A file of a floppy size
// is a floppy when it was one already or `floppySlotFree`; the others are partitioned when
// their table has a volume (entries cut at the end of a truncated image), else bare.
void ClassifyAttached(CAttached& attached, bool floppySlotFree);
