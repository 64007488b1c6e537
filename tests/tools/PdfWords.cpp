/*
 * Runs pdftotext on a PDF and turns its page and word tags into CPdfText, with points scaled to
 * 1/1440 inch. ReadPdfText fills the pages and words in one pass, and the query methods then work
 * on that stored list without running the tool again. When the tool fails, ok stays false and
 * error holds its message.
 */
#include "PdfWords.h"

#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <map>

namespace {

constexpr double kUnitsPerPoint = 20.0;  // 1440 / 72

QString Unescape(QString text)
{
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    // The ampersand comes last. Text that reads "&lt;" arrives as "&amp;lt;", and replacing the
    // ampersand first would turn it into "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

}  // namespace

std::vector<CPdfWord> CPdfText::OnPage(int page) const
{
    std::vector<CPdfWord> result;
    for (const CPdfWord& word : words)
        if (word.page == page)
            result.push_back(word);
    return result;
}

QStringList CPdfText::Lines(int page) const
{
    std::vector<CPdfWord> onPage = OnPage(page);
    std::stable_sort(onPage.begin(), onPage.end(),
                     [](const CPdfWord& a, const CPdfWord& b) { return a.yMin < b.yMin; });
    std::vector<std::vector<CPdfWord>> lines;
    for (const CPdfWord& word : onPage) {
        // Tops are compared with the line's first word, so small steps cannot add up. For a word
        // 24 units high and a line starting at 100, a top of 110 stays on the line and 113 opens a
        // new one.
        const double half = (word.yMax - word.yMin) / 2;
        if (lines.empty() || word.yMin - lines.back().front().yMin > half)
            lines.emplace_back();
        lines.back().push_back(word);
    }
    QStringList result;
    for (auto& line : lines) {
        std::sort(line.begin(), line.end(), [](const CPdfWord& a, const CPdfWord& b) { return a.xMin < b.xMin; });
        QStringList texts;
        for (const CPdfWord& word : line)
            texts.append(word.text);
        result.append(texts.join(QLatin1Char(' ')));
    }
    return result;
}

const CPdfWord* CPdfText::Find(int page, const QString& text) const
{
    for (const CPdfWord& word : words)
        if (word.page == page && word.text == text)
            return &word;
    // A returned pointer leads into words and is valid only while that vector is unchanged.
    return nullptr;
}

CPdfText ReadPdfText(const QString& path)
{
    CPdfText result;
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    // waitForFinished also returns false when the program could not be started, so a missing
    // pdftotext ends here too.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        result.error = QStringLiteral("pdftotext failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }
    const QString html = QString::fromUtf8(process.readAllStandardOutput());
    static const QRegularExpression pattern(
        QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">|"
                       "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    for (auto it = pattern.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Group 1 has a length only when the page alternative matched; for a word it is empty.
        if (match.capturedLength(1) > 0) {
            result.pages.push_back(
                CPdfPage{match.captured(1).toDouble() * kUnitsPerPoint, match.captured(2).toDouble() * kUnitsPerPoint});
            continue;
        }
        // The word's page has already been added, so the size is its 1-based number.
        result.words.push_back(CPdfWord{static_cast<int>(result.pages.size()),
                                        match.captured(3).toDouble() * kUnitsPerPoint,
                                        match.captured(4).toDouble() * kUnitsPerPoint,
                                        match.captured(5).toDouble() * kUnitsPerPoint,
                                        match.captured(6).toDouble() * kUnitsPerPoint, Unescape(match.captured(7))});
    }
    result.ok = true;
    return result;
}
