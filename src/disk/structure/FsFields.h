// What the file-system structure modules share beyond Fields.h: big-endian and text values,
// the volume a drive sector belongs to, and the comparison of a structure with its backup.
// Window-free; any thread.
#pragma once

#include "disk/structure/Fields.h"
#include "disk/structure/FsTexts.h"
#include "disk/structure/Structure.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Structure::Fs {

using Bytes = std::span<const std::uint8_t>;

// The big-endian unsigned integer of `width` bytes (1 to 8) at `offset`; 0 when any of its
// bytes lies outside `bytes`.
std::uint64_t Be(Bytes bytes, std::size_t offset, std::size_t width);
// Whether the bytes at `offset` are `text`.
bool Holds(Bytes bytes, std::size_t offset, std::string_view text);

// 8-bit text (ASCII, Latin-1) up to its first zero, trailing blanks dropped.
QString Latin1Text(Bytes bytes, std::size_t offset, std::size_t length);
// The bytes in hexadecimal, a blank between them; a run longer than 16 bytes is cut (" ...").
QString RawText(Bytes bytes, std::size_t offset, std::size_t length);
// A 16-byte UUID in its text form with its bytes in disk order (ext, swap, LUKS2 salts are not).
QString UuidText(Bytes bytes, std::size_t offset);

// The volume that holds drive sector `sector`: the one of `facts` around it, or, when none is
// known there, one that begins at `sector` and runs to the end of the drive.
CVolumeFact VolumeAt(const CDriveFacts& facts, std::uint64_t sector);
// Whether the drive map names the volume's file system `name`, ignoring case.
bool IsFileSystem(const CVolumeFact& volume, std::string_view name);
// Whether a check should look at the volume for one of `names`: the drive map names it so, or
// names no file system there (a damaged one it could not recognise). A volume it names
// otherwise costs no read. Never for a volume checked as its own letter.
bool MayHold(const CVolumeFact& volume, std::initializer_list<std::string_view> names);

// Drops the links of `decoded` that point past the drive's last sector (a damaged field's): a
// link always lands on a sector the view can show.
void KeepLinksOnDrive(CDecoded& decoded, const CDriveFacts& facts);

// The names of the fields whose bytes differ between `a` and `b` (a structure and its copy),
// in field order; a difference outside every field is named once, as "other bytes".
QStringList DifferingFields(const std::vector<CField>& fields, Bytes a, Bytes b);

// A structure and its backup copy, as read.
struct CCopies
{
    std::uint64_t primarySector = 0;
    Bytes primary;
    bool primaryValid = false;
    std::uint64_t backupSector = 0;
    Bytes backup;
    bool backupValid = false;
};
// The string-table entries of one kind of structure for CompareCopies; %1 is the backup's
// sector in each.
struct CCopyTexts
{
    unsigned differs;        // both valid, not the same; %2 names the fields that differ
    unsigned primaryInvalid; // the backup is valid
    unsigned backupInvalid;  // the primary is valid
    unsigned bothInvalid;
};
// The finding of a structure against its backup; nothing when both are valid and the same.
// The invalid copy is the damaged one and the valid one the good copy. When both are valid and
// differ, the finding is the primary's and the backup, which the file system does not rewrite
// as it runs, is named as the good copy. `fields` are the primary's.
std::optional<CFinding> CompareCopies(const std::string& structure, const CCopies& copies,
                                      const std::vector<CField>& fields, const CCopyTexts& texts);

// A string-table entry with %1, %2 ... filled in.
QString Text(unsigned stringId, const QStringList& arguments = {});

}  // namespace Structure::Fs
