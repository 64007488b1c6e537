// How a failed open, read or write of a drive reads in the log, whichever layer logs it: the
// path, the byte offset from the drive's first byte (for a drive that is a window of a file,
// such as a partition of an image, where the window begins) and the errno with its text.
//   "cannot open /dev/sdb: Permission denied (errno 13)"
//   "cannot read /dev/sdb at byte 6144, 512 bytes: Input/output error (errno 5)"
//   "cannot write disk.img (drive from byte 1048576) at byte 6144, 512 bytes: 256 done: No
//    space left on device (errno 28)"
// The code that calls CSectorDevice::Open, Read or Write logs its failure once, under the
// category of its own layer (sectorix.disk, sectorix.view, sectorix.tools), with these texts.
#pragma once

#include "platform/DriveSource.h"
#include "platform/SectorDevice.h"

#include <QLoggingCategory>
#include <QString>

#include <cstdint>

// The errno of a failed device operation, or a udisks2 failure (the negative UDisks::k*),
// as the log says it: "Input/output error (errno 5)", "polkit refused the authorisation".
QString DeviceErrorLogText(int error);

// The log text of a failed open of `source`; `error` as CSectorDevice::Open gives it.
QString OpenFailureLogText(const CDriveSource& source, int error);

// The log text of a read or write of `source` that did not transfer every byte; the result's
// offset counts from the drive's first byte, as CSectorDevice::Read and Write take it.
QString ReadFailureLogText(const CDriveSource& source, const IoResult& result);
QString WriteFailureLogText(const CDriveSource& source, const IoResult& result);

// Logs `text` at warning level under `category` (a layer's Q_LOGGING_CATEGORY function).
void LogDeviceFailure(QMessageLogger::CategoryFunction category, const QString& text);
