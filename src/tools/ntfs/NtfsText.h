// The texts of an NTFS record: its times for people (the dialog) and for scripts (the
// command line), and the `--record` command. Window-free.
#pragma once

#include "tools/ntfs/NtfsRecord.h"

#include <QLocale>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace NtfsText {

// String-table entries of the warning lines.
inline constexpr unsigned kFixupWarning = 2813;
inline constexpr unsigned kDamageWarning = 2814;

// A FILETIME as `locale`'s short date and its time in 24-hour form, both UTC. A two-digit
// year of the locale's short format is written with four digits: 1601 and 2001 differ. A time
// that is missing or past 30827 reads "Unknow" ("Non disponible").
QString FileTime(const std::optional<std::uint64_t>& fileTime, const QLocale& locale);

// A name as one line of plain text (Ntfs::DisplayName).
QString Name(const std::u16string& name);

// What the record information shows, for scripts, one item a line:
//   Sectors: FIRST - LAST
//   Header TIME           four lines: creation, altered, changed, read ("Not used" for INDX)
//   Name NAME             per name, followed by its four lines
//   Attribute TIME
// with times as "YYYY-MM-DD HH:MM:SS.fffffff" UTC, "Unknow" when not representable.
QString RecordLines(const Ntfs::CRecordLoad& load);

// `sectorix --record DRIVE SECTOR`: DRIVE is an image file, a device, or a drive letter
// ("C" or "C:"); SECTOR counts from 0 in the drive's sectors. Prints RecordLines;
// a fix-up mismatch or damage is reported on standard error. Returns 0 for a record, 1 when
// the sector holds none or an empty one (no names, security or data: the record dialog shows
// nothing for it either), 2 for a usage error or a drive that cannot be opened or read.
int RecordCommand(const std::vector<std::string>& arguments);

}  // namespace NtfsText
