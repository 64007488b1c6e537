// The status report as plain text, built from one examination of every position: what
// `sectorix --report` prints. Window-free.
#pragma once

#include "platform/DriveMap.h"

#include <QString>
#include <string>
#include <vector>

namespace DiskReport {

// The blocks of the present drives, physical positions 0 to 9 then letters A to Z, with lines
// ended by `lineEnd`.
QString StatusReport(const CDriveSnapshot& snapshot, const QString& lineEnd = QStringLiteral("\r\n"));

// `sectorix --report [FILE|DEVICE ...]`: attaches the paths, prints the report on standard
// output and returns 0, or 2 when a path could not be attached or got no position (each is
// reported on standard error, and the report of the others is printed all the same).
int ReportCommand(const std::vector<std::string>& arguments);

// The line standard error gets for an attached path without a position.
QString UnplacedText(const std::string& path);

}  // namespace DiskReport
