// The DRIVE argument of the command-line commands (--find, --record).
#pragma once

#include "platform/DriveSource.h"

#include <optional>
#include <string>

// The drive named: an existing path (an image file or a device), else a drive letter ("C" or
// "C:"); nothing for a letter that names no drive.
std::optional<CDriveSource> DriveArgumentSource(const std::string& drive);
