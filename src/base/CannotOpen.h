// The text of a failed open of a drive: the "Cannot open" message box, and its line for the
// command-line forms. It says why (the device or file and the system's error text, or why
// udisks2 or polkit gave no device) and, when the user lacks the rights to a device, what
// to do about it.
#pragma once

#include <QString>

// `error`: the errno of the failure, ECANCELED when the user dismissed udisks2's
// authorisation dialog, one of the udisks2 failures of platform/UDisks.h, or
// NbdExport::kNoQemuNbd.
QString OpenFailureReason(int error);

// The message box text. `path`: what was opened.
QString CannotOpenText(const QString& path, int error);

// The same for standard error: "Cannot open PATH: REASON", then the advice on a line of its own
// when there is one.
QString CannotOpenLine(const QString& path, int error);
