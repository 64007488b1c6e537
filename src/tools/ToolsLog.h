// The logging category of the tools: "sectorix.tools". The search, the record reader, the
// save and the print tools log every failed open, read and write of theirs under it, at
// warning level, with the texts of base/DeviceLog.h.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTools)
