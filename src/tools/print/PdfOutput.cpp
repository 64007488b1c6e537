/*
 * Writes a PDF through a staged file and puts it in place of the target only after reading it back
 * and finding it whole. Write examines the target, stages a file, lets the caller's function print
 * into it, checks the bytes with IsComplete and commits; a failure at one of these steps returns
 * before the commit. IsComplete follows the file's own cross-reference table with a small token
 * scanner. Check does the first examination alone, for callers that want a refusal before they
 * start work. The remaining functions put a failure into words for the console or a message box.
 */
#include "tools/print/PdfOutput.h"

#include "base/Console.h"
#include "base/ExtString.h"

#include <QFile>
#include <cerrno>
#include <cstring>

namespace PdfOutput {

namespace {

constexpr unsigned kNotRegularText = 1504;
constexpr unsigned kNotPdfText = 1505;
constexpr unsigned kCannotWriteText = 1506;

// A cursor over the bytes of a PDF file, reading the tokens of its cross-reference table.
class CScanner
{
public:
    // Holds a view, not a copy: the bytes must outlive the scanner.
    CScanner(QByteArrayView bytes, qsizetype at) : m_bytes(bytes), m_at(at) {}

    void SkipBlanks()
    {
        // strchr also finds the terminator of its list, so a zero byte would pass for a blank
        // without the last test.
        while (m_at < m_bytes.size() && std::strchr(" \t\r\n\f", m_bytes[m_at]) && m_bytes[m_at] != '\0')
            ++m_at;
    }
    // Moves past `word` only when it is there. After a failed try the cursor stands at the same
    // token, which lets IsComplete try "trailer" first and then read a number.
    bool Word(QByteArrayView word)
    {
        SkipBlanks();
        if (!m_bytes.sliced(std::min(m_at, m_bytes.size())).startsWith(word))
            return false;
        m_at += word.size();
        return true;
    }
    std::optional<qint64> Number()
    {
        SkipBlanks();
        qint64 value = 0;
        const qsizetype start = m_at;
        // Twelve digits at most, so the value cannot overflow; "0000000015" gives 15. Digits
        // beyond the twelfth stay for the next read.
        while (m_at < m_bytes.size() && m_bytes[m_at] >= '0' && m_bytes[m_at] <= '9' && m_at - start < 12)
            value = value * 10 + (m_bytes[m_at++] - '0');
        if (m_at == start)
            return std::nullopt;
        return value;
    }
    // Takes the next byte that is not blank, whatever it is; the caller checks that it is one it
    // knows.
    std::optional<char> Letter()
    {
        SkipBlanks();
        if (m_at >= m_bytes.size())
            return std::nullopt;
        return m_bytes[m_at++];
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_at;
};

// Whether object `number` generation `generation` begins at `offset`.
bool ObjectAt(QByteArrayView bytes, qint64 offset, qint64 number, qint64 generation)
{
    if (offset < 0 || offset >= bytes.size())
        return false;
    CScanner scanner(bytes, static_cast<qsizetype>(offset));
    // The three reads must run in this order, as each moves the cursor: object 12 of generation 0
    // has to start with "12 0 obj". A missing number is an empty optional and equals nothing.
    return scanner.Number() == number && scanner.Number() == generation && scanner.Word("obj");
}

}  // namespace

bool IsComplete(QByteArrayView bytes)
{
    if (!bytes.startsWith("%PDF-"))
        return false;
    qsizetype end = bytes.size();
    // Blanks after the end marker are allowed; the zero byte is kept out as in SkipBlanks.
    while (end > 0 && std::strchr(" \t\r\n", bytes[end - 1]) && bytes[end - 1] != '\0')
        --end;
    const QByteArrayView body = bytes.first(end);
    if (!body.endsWith("%%EOF"))
        return false;
    // The last occurrence counts, since the same word may also stand earlier in the file.
    const qsizetype startxref = body.lastIndexOf(QByteArrayView("startxref"));
    if (startxref < 0)
        return false;
    CScanner trailer(body, startxref + 9);
    const std::optional<qint64> table = trailer.Number();
    // The table lies before the word that points at it. This also keeps the offset inside `body`
    // for the cast below.
    if (!table || *table >= startxref)
        return false;

    CScanner scanner(body, static_cast<qsizetype>(*table));
    if (!scanner.Word("xref"))
        return false;
    bool anyObject = false;
    // Each round reads one subsection, its first object number and its count: "0 3" is followed by
    // entries for objects 0, 1 and 2. Cut-off data ends the loop, because Number finds nothing at
    // the end of the bytes.
    while (!scanner.Word("trailer")) {
        const std::optional<qint64> first = scanner.Number();
        const std::optional<qint64> count = scanner.Number();
        if (!first || !count)
            return false;
        // A count larger than the table does no harm to the bounds: the reads run out and the
        // document is refused.
        for (qint64 n = 0; n < *count; ++n) {
            const std::optional<qint64> offset = scanner.Number();
            const std::optional<qint64> generation = scanner.Number();
            const std::optional<char> kind = scanner.Letter();
            if (!offset || !generation || (kind != 'n' && kind != 'f'))
                return false;
            if (kind == 'n') {
                // Entries marked 'n' are in use and must point at their object, ahead of the
                // table. Those marked 'f' are free and have no object to look up.
                if (*offset >= *table || !ObjectAt(body, *offset, *first + n, *generation))
                    return false;
                anyObject = true;
            }
        }
    }
    // A table of free entries alone describes no document.
    return anyObject;
}

std::optional<CFailure> Check(const QString& path)
{
    if (path.isEmpty())
        return CFailure{OutputFile::Refusal::Error, ENOENT};
    const OutputFile::CTarget target = OutputFile::Examine(QFile::encodeName(path).toStdString(), OutputFile::Replace::PdfOnly);
    if (!target.result.Ok())
        return CFailure{target.result.refusal, target.result.error};
    return std::nullopt;
}

std::optional<CFailure> Write(const QString& path, const std::function<bool(const QString& temporary)>& print)
{
    if (path.isEmpty())
        return CFailure{OutputFile::Refusal::Error, ENOENT};
    // Examined here even if the caller used Check, as the path may have changed since.
    const OutputFile::CTarget target = OutputFile::Examine(QFile::encodeName(path).toStdString(), OutputFile::Replace::PdfOnly);
    if (!target.result.Ok())
        return CFailure{target.result.refusal, target.result.error};
    int error = 0;
    // Nothing reaches `path` until Commit, so the returns before it leave the target as it was.
    std::optional<OutputFile::CStagedFile> staged = OutputFile::CStagedFile::Create(target, &error);
    if (!staged)
        return CFailure{OutputFile::Refusal::Error, error};

    const QString temporary = QFile::decodeName(QByteArray::fromStdString(staged->Path()));
    bool whole = print(temporary);
    if (whole) {
        // The print engine does not report the writes it lost (a full disk): the document
        // must be whole as the file holds it.
        QFile written(temporary);
        whole = written.open(QIODevice::ReadOnly);
        if (whole) {
            const qint64 size = written.size();
            // An empty file cannot be mapped and counts as not whole. The mapping lasts as long as
            // `written`, which outlives the check.
            const uchar* bytes = size > 0 ? written.map(0, size) : nullptr;
            whole = bytes && IsComplete(QByteArrayView(bytes, static_cast<qsizetype>(size)));
        }
    }
    // `print` gives only yes or no, so the errno comes from the staged file.
    if (!whole)
        return CFailure{OutputFile::Refusal::Error, staged->WriteErrorAtEnd()};
    // The rule is handed over again for the moment of replacement, since printing may have taken
    // long.
    const OutputFile::CResult committed = staged->Commit(OutputFile::Replace::PdfOnly);
    if (!committed.Ok())
        return CFailure{committed.refusal, committed.error};
    return std::nullopt;
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void Complain(const QString& path, const CFailure& failure)
{
    switch (failure.refusal) {
    case OutputFile::Refusal::NotRegular:
        Console::Complain("'%1' is not a regular file: nothing written",
                          "« %1 » n'est pas un fichier ordinaire : rien n'est écrit", path);
        return;
    case OutputFile::Refusal::NotPdf:
        Console::Complain("'%1' exists and is not a PDF file: nothing written",
                          "« %1 » existe et n'est pas un fichier PDF : rien n'est écrit", path);
        return;
    // None shares the general text, so that every refusal value yields a message.
    case OutputFile::Refusal::None:
    case OutputFile::Refusal::Error:
        Console::Complain(QStringLiteral("cannot write '%1': %2").arg(path, ErrorText(failure.error)),
                          QStringLiteral("impossible d'écrire « %1 » : %2").arg(path, ErrorText(failure.error)));
        return;
    }
}

QString MessageText(const QString& path, const CFailure& failure)
{
    switch (failure.refusal) {
    case OutputFile::Refusal::NotRegular:
        return CExtString().Load(kNotRegularText).arg(path);
    case OutputFile::Refusal::NotPdf:
        return CExtString().Load(kNotPdfText).arg(path);
    case OutputFile::Refusal::None:
    case OutputFile::Refusal::Error:
        break;
    }
    return CExtString().Load(kCannotWriteText).arg(path, ErrorText(failure.error));
}

}  // namespace PdfOutput
