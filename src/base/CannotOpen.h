// The text of the "Cannot open" message box of a drive: the string-table entry, then why
// (the device or file and the system's error text) and, when the user lacks the rights to
// a device, what to do about it.
#pragma once

#include <QString>

// `path`: what was opened; `error`: the errno of the failure (ECANCELED when the user
// dismissed udisks2's authorisation dialog).
QString CannotOpenText(const QString& path, int error);
