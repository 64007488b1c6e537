/*
 * Converts a search pattern between what the user types and its two stored forms. Text or
 * hexadecimal digits fill both forms of CSearchPatterns together, and Display turns either form
 * back into text or digits. The From functions cut input to what fits, whereas CheckHexPattern
 * reports a fault instead. FormatHex only rearranges digits and does not touch a pattern.
 */
#include "tools/find/SearchPattern.h"

#include "base/ExtString.h"
#include "platform/CodePage.h"

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <vector>

namespace {

constexpr std::uint8_t kSubstitute = '?';

std::uint8_t ToCodePage(char16_t unit)
{
    return CodePage::FromUnicode(unit).value_or(kSubstitute);
}

}  // namespace

CSearchPatterns CSearchPatterns::FromText(const QString& text)
{
    CSearchPatterns patterns;
    // The limit counts UTF-16 units, so a character beyond U+FFFF uses two of the 30 places. The
    // arrays have 31, which leaves the terminating zero.
    const int units = static_cast<int>(std::min<qsizetype>(text.size(), kMaxLength));
    for (int i = 0; i < units; ++i) {
        patterns.unicode[static_cast<std::size_t>(i)] = text.at(i).unicode();
        patterns.ascii[static_cast<std::size_t>(i)] = ToCodePage(text.at(i).unicode());
    }
    patterns.unicodeLength = units;
    patterns.asciiLength = units;
    return patterns;
}

CSearchPatterns CSearchPatterns::FromHex(const QString& text, bool unicode)
{
    CSearchPatterns patterns;
    QByteArray digits = text.toLatin1();
    const int length = CExtString::RemoveSpaces(digits);
    for (int i = 0; i < length; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])))
            return patterns;
    }
    const int groupDigits = unicode ? 4 : 2;
    // Cuts to 30 values first, then to whole groups: "12345" gives min(5, 60) / 2 * 2 = 4 digits
    // for bytes, so 12 and 34 are kept and the 5 is left out.
    const int usable = std::min(length, kMaxLength * groupDigits) / groupDigits * groupDigits;
    if (unicode) {
        std::uint16_t words[kMaxLength + 1] = {};
        const int count = CExtString::HexToWords(words, digits.constData(), usable);
        for (int i = 0; i < count; ++i) {
            patterns.unicode[static_cast<std::size_t>(i)] = words[i];
            patterns.ascii[static_cast<std::size_t>(i)] = ToCodePage(words[i]);
        }
        patterns.unicodeLength = patterns.asciiLength = count;
    } else {
        std::uint8_t bytes[kMaxLength + 1] = {};
        const int count = CExtString::HexToBytes(bytes, digits.constData(), usable);
        for (int i = 0; i < count; ++i) {
            patterns.ascii[static_cast<std::size_t>(i)] = bytes[i];
            patterns.unicode[static_cast<std::size_t>(i)] = CodePage::ToUnicode(bytes[i]);
        }
        patterns.unicodeLength = patterns.asciiLength = count;
    }
    return patterns;
}

QString CSearchPatterns::Display(bool hex, bool unicode) const
{
    if (!hex) {
        // Built from the length, not up to a zero, because a pattern typed in hexadecimal may
        // contain zero units.
        if (unicode)
            return QString(reinterpret_cast<const QChar*>(this->unicode.data()), unicodeLength);
        QString text;
        for (int i = 0; i < asciiLength; ++i)
            text += QChar(CodePage::ToUnicode(ascii[static_cast<std::size_t>(i)]));
        return text;
    }
    // Room for 30 units of four digits and the terminating zero, 121 characters; fromLatin1 below
    // reads up to that zero.
    char digits[4 * kMaxLength + 1];
    if (unicode) {
        std::uint16_t words[kMaxLength];
        std::copy_n(this->unicode.begin(), unicodeLength, words);
        CExtString::WordsToHex(digits, words, unicodeLength);
    } else {
        CExtString::BytesToHex(digits, ascii.data(), asciiLength);
    }
    return QString::fromLatin1(digits);
}

HexPatternFault CheckHexPattern(const QString& text, bool unicode)
{
    qsizetype digits = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char(' '))
            continue;
        // The range check must come first: U+0141 cut to eight bits is 41, the letter A, and would
        // pass as a digit.
        if (c.unicode() > 0x7F || !std::isxdigit(static_cast<unsigned char>(c.unicode())))
            return HexPatternFault::NotADigit;
        ++digits;
    }
    const int groupDigits = unicode ? 4 : 2;
    if (digits == 0)
        return HexPatternFault::Empty;
    if (digits % groupDigits != 0)
        return HexPatternFault::IncompleteGroup;
    if (digits / groupDigits > CSearchPatterns::kMaxLength)
        return HexPatternFault::TooLong;
    return HexPatternFault::None;
}

std::optional<QString> PatternFromUtf8(std::string_view bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() converts only when its result becomes a QString, so the error flag is meaningful
    // only after this assignment. Stateless makes a sequence cut off at the end, such as a lone C3
    // byte, an error.
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

int SearchTextLimit(bool hex, bool unicode)
{
    if (!hex)
        return CSearchPatterns::kMaxLength;
    // Room for 30 groups with a space after each: 30 * 5 and 30 * 3. A full pattern needs one
    // less, 149 or 89, as no space follows the last group.
    return unicode ? 150 : 90;
}

CHexLayout FormatHex(const QString& text, int groupDigits, int selectionStart, int selectionEnd)
{
    CHexLayout layout;
    // Where each position of the old text lands in the new one.
    std::vector<int> moved(static_cast<std::size_t>(text.size()) + 1, 0);
    int digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ')) {
            moved[static_cast<std::size_t>(i)] = static_cast<int>(layout.text.size());
            continue;
        }
        // The space goes in before the position is noted, so in "1234" with groups of two a caret
        // before the 3 moves from 2 to 3 and is still before the 3.
        if (digits > 0 && digits % groupDigits == 0)
            layout.text += QLatin1Char(' ');
        moved[static_cast<std::size_t>(i)] = static_cast<int>(layout.text.size());
        layout.text += c.toUpper();
        ++digits;
    }
    moved[static_cast<std::size_t>(text.size())] = static_cast<int>(layout.text.size());
    auto place = [&](int position) {
        return moved[static_cast<std::size_t>(std::clamp<qsizetype>(position, 0, text.size()))];
    };
    layout.selectionStart = place(selectionStart);
    layout.selectionEnd = place(selectionEnd);
    return layout;
}
