// `sectorix --print-dump OUT.pdf [--copies N] DRIVE SECTOR [FILE|DEVICE ...]`: prints the
// dump of one sector into a PDF file through the same pages as the print selector of the
// sector view window, without a dialog or a window. DRIVE is read as every command reads it
// (DriveArgument.h): an image or a device, which is attached and printed under its position,
// a letter or a hard disk digit; SECTOR is the absolute sector number; the paths are attached
// first, as for the window. Needs a QApplication (no display: the offscreen platform).
#pragma once

#include <string>
#include <vector>

// The command's arguments (without the option itself); returns 0 when printed, 2 on a
// usage error, when a path cannot be attached or gets no position (nothing is printed then),
// when the sector is past the end of DRIVE or cannot be read, or when the file is refused or
// cannot be written (only a missing file or a PDF file is, see PdfOutput; the reason on stderr).
int PrintDumpCommand(const std::vector<std::string>& arguments);
