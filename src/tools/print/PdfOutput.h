// Printing into a PDF file without ever destroying what the path named before: only a
// missing file or an existing PDF file is written, the document is made in a temporary file
// beside it and replaces it only once it is whole and on the disk. Window-free; the print
// engine that makes the document is the caller's.
#pragma once

#include "platform/OutputFile.h"

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>

namespace PdfOutput {

// Why a PDF file was not written.
struct CFailure
{
    OutputFile::Refusal refusal = OutputFile::Refusal::Error;
    int error = 0;  // the errno, with Refusal::Error
};

// Whether `bytes` are a whole PDF document as a print engine writes it: the signature at the
// start, the end-of-file marker at the end, and a cross-reference table where the trailer says
// whose every entry points at its object. A document cut short (a full disk) or with bytes
// missing fails.
bool IsComplete(QByteArrayView bytes);

// Why `path` may not be written now (not a regular file, not a PDF, or cannot be examined),
// before any work; nothing when it may. Write checks again.
std::optional<CFailure> Check(const QString& path);

// Makes the document into `path`: `print` is given the temporary file's name, makes the
// document there and says whether it worked. Nothing when `path` holds the whole document
// now; else why not, `path` then as it was and no temporary file left.
std::optional<CFailure> Write(const QString& path, const std::function<bool(const QString& temporary)>& print);

// The refusal of the command-line forms, on standard error in the program's language:
// "'OUT' is not a regular file: nothing written", "... exists and is not a PDF file: nothing
// written", "cannot write 'OUT': <the system's reason>".
void Complain(const QString& path, const CFailure& failure);

// The same for a message box, from the string table.
QString MessageText(const QString& path, const CFailure& failure);

// The system's text of an errno value.
QString ErrorText(int error);

}  // namespace PdfOutput
