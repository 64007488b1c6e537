// What every command-line command that takes a DRIVE (--find, --record, --print-dump) does
// with it, in one place: the rule that reads DRIVE, the check of a sector number against the
// drive's end, and the report of a drive that cannot be opened. Each complains on standard
// error in the program's language; the command then exits 2.
#pragma once

#include "platform/DriveSource.h"

#include <cstdint>
#include <memory>
#include <QString>
#include <optional>
#include <string>
#include <utility>

class CSectorDevice;

struct CDriveArgument
{
    std::string text;     // as given
    CDriveSource source;  // the drive's bytes
    // Among the 36 positions (0..9 physical, then the letters A..Z) for a letter or a hard
    // disk digit; nothing for a path.
    std::optional<int> position;
};

// DRIVE is, in this order: an existing path (an image file or a device) as it stands, or an
// NBD URI (DriveSource::Named has the rule); a drive
// letter ("C" or "C:", either case) or a hard disk digit ("0" to "7"), the drive the map has
// at that position now. Nothing, after a complaint, for a letter or digit without a drive and
// for a text that is neither an existing path nor a letter or digit.
std::optional<CDriveArgument> ResolveDriveArgument(const std::string& drive);

// A SECTOR (or other number) argument: decimal digits only, at most 2^64 - 1. Nothing, after a
// complaint naming the argument (`english`, `french`: "SECTOR", "SECTEUR", "--from" ...), for
// anything else.
std::optional<std::uint64_t> ParseNumberArgument(const std::string& text, const char* english, const char* french);
// That complaint, in English and in French, for a command that words its errors itself.
std::pair<QString, QString> NumberArgumentError(const std::string& text, const char* english, const char* french);

// Whether `sector` lies on DRIVE, which has `sectorCount` sectors; complains "sector N is past
// the end of DRIVE, which has M sectors" when not.
bool SectorOnDrive(std::uint64_t sector, std::uint64_t sectorCount, const std::string& drive);

// Complains that `drive` (as given) cannot be opened: the reason (the system's, or udisks2's
// and polkit's) and what to do about it.
void ComplainCannotOpen(const std::string& drive, int error);

// Opens DRIVE read-only for a command, udisks2 asked when open(2) refuses; a failure is logged
// (sectorix.tools) and said on standard error with the drive's name for people (a URI
// without its secrets). Null after that.
std::unique_ptr<CSectorDevice> OpenDriveArgument(const CDriveArgument& drive);

// The DRIVE SECTOR operands of a command: the drive resolved and opened for reading
// (OpenDriveArgument) and a sector that lies on it. Nothing after a complaint.
struct CDriveSector
{
    CDriveArgument drive;
    std::unique_ptr<CSectorDevice> device;
    std::uint64_t sector = 0;
};
std::optional<CDriveSector> OpenDriveSector(const std::string& driveText, const std::string& sectorText);
