// "Go to" in the sector view: what the user typed (a sector, a byte offset, a cluster of the
// volume shown, an NTFS record number) and the place of the drive it names. Window-free.
//
// The forms, case and blanks around them ignored:
//   1234          sector 1234 (decimal)
//   0x1F000       byte offset 0x1F000 (hexadecimal)
//   126976b       byte offset 126976 (decimal); k, M, G for KiB, MiB, GiB (124k = 126976)
//   c:1234        cluster 1234 of the volume shown (c:0x4D2 too)
//   mft:37        NTFS record 37 of the volume shown, through the $MFT's runs (mft:0x25 too)
#pragma once

#include "platform/DriveSource.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <variant>

class CSectorSource;

namespace GoTo {

enum class Kind { Sector, Byte, Cluster, MftRecord };

struct CTarget
{
    Kind kind = Kind::Sector;
    std::uint64_t value = 0;
};

// Why a text names no place: a string-table entry and, for those that take one ("%1"), the
// word or number it names.
struct CError
{
    unsigned textId = 0;
    QString argument;

    // The text for the user, in the language of the string table.
    QString Text() const;
};

// A place of the drive: the sector and the byte in it where the caret goes.
struct CPlace
{
    std::uint64_t sector = 0;
    std::uint32_t byteInSector = 0;
};

// The entries of the texts said about a go to (also the field's help text).
enum : unsigned {
    kHelpText = 5730,
    kEmpty = 5731,
    kNotUnderstood = 5732,
    kTooLarge = 5733,
    kPastDriveEnd = 5734,
    kNoClusterVolume = 5735,
    kPastLastCluster = 5736,
    kFirstFatCluster = 5737,
    kNoNtfsVolume = 5738,
    kNoSuchRecord = 5739,
    kUnreadable = 5740,
    kWhileSearching = 7400,
};

std::variant<CTarget, CError> Parse(QStringView text);

// The drive the place is looked for in: its sector size and size, and the volume whose
// clusters and records c: and mft: count (its first sector on the drive; the drive's first
// sector for a volume drive).
struct CDrive
{
    std::uint32_t bytesPerSector = 512;
    std::uint64_t totalSectors = 0;
    std::uint64_t volumeFirstSector = 0;
    CDriveSource source;  // what the log names when a read fails
};

// Whether the target needs reads of the drive to be placed (clusters and records do): such
// a target is placed on a worker, never on the window's thread.
bool NeedsReading(const CTarget& target);

// The place `target` names on `drive`. Sectors and byte offsets need no read; clusters read
// the volume's boot sector (FAT, exFAT, NTFS) or superblock (ext2/3/4), records the $MFT's own
// record (its $DATA runs) through `reader`, which may be null for the others. A read that
// fails is logged (sectorix.tools) and said as kUnreadable.
std::variant<CPlace, CError> Place(const CTarget& target, const CDrive& drive, CSectorSource* reader);

}  // namespace GoTo
