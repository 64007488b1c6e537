// `sectorix --check [FILE|DEVICE ...]` and `sectorix --explain DRIVE SECTOR [--json]`: the
// structure decoder's findings and fields on standard output.
#pragma once

#include "disk/structure/Structure.h"
#include "platform/DriveMap.h"
#include "platform/SectorDevice.h"
#include "tools/DriveArgument.h"

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace StructureCommand {

// Opens a drive's bytes for reading; null with *error set on failure. The commands open with
// CSectorDevice (asking udisks2 where the rights are missing); a test may count the reads.
using SourceOpener = std::function<std::unique_ptr<CSectorSource>(const CDriveSource& source, int* error)>;
std::unique_ptr<CSectorSource> OpenForReading(const CDriveSource& source, int* error);

// What the check of one drive found.
struct CDriveCheck
{
    QString drive;                             // as the output names it: a hard disk's path, "C:"
    std::vector<Structure::CFinding> findings;
    int error = 0;                             // errno when the drive could not be opened
    std::vector<Structure::CReadFailure> unreadable; // sectors the check could not read
};

// The positions `--check` looks at: with no paths every present hard disk and letter, else the
// drives of the paths (a hard disk with the letters on it, or the letter the path is). A path
// that has no position goes into `unplaced`.
std::vector<int> PositionsToCheck(const CDriveSnapshot& snapshot, const std::vector<std::string>& paths,
                                  std::vector<std::string>& unplaced);

// The findings of position 0..35, read through `open` (each structure and its backup once).
CDriveCheck CheckDrive(const CDriveSnapshot& snapshot, int position, const SourceOpener& open);

// The lines `--check` prints for a drive: "DRIVE STRUCTURE SECTOR FINDING". A drive that
// could not be opened or read is an error of the command, never "clean".
QString CheckLines(const CDriveCheck& check);

// The lines of `--explain`: "OFFSET LENGTH NAME VALUE" per field (offset in hex from the
// structure's first byte, length in bytes; "-> N" when the field points at sector N and its
// value does not say so), then an empty line and "STRUCTURE SECTOR FINDING" per finding.
QString ExplainText(const Structure::CDecoded& decoded);
// The same for scripts: one JSON object with the structure's id, title and first sector, its
// fields (offset, length, name, value, the raw bytes in hex, link) and its findings.
QString ExplainJson(const Structure::CDecoded& decoded);

// What the decoder knows of DRIVE, opened as `device`: from where the drive map has it (a path
// is attached for that, as the window would), else from the device's size alone (one volume).
Structure::CDriveFacts FactsOfDrive(const CDriveArgument& drive, const CSectorDevice& device);

// The commands; exit status: --check 0 clean, 1 findings, 2 error; --explain 0 decoded, 1 no
// structure known at SECTOR, 2 error.
int CheckCommand(const std::vector<std::string>& arguments);
int ExplainCommand(const std::vector<std::string>& arguments);

}  // namespace StructureCommand
