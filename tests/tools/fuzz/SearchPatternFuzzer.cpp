// libFuzzer target of the search pattern's rules and of the matcher. An input is
//   byte 0      the mode: bit 0 hexadecimal input, bits 1-2 the text mode (3 counts as
//               both), bit 3 case folding, bit 4 the pattern comes as UTF-8 bytes (the
//               command line) rather than UTF-16 units (the find dialog's field);
//   byte 1      n, the length of the pattern's bytes;
//   n bytes     the pattern as typed;
//   the rest    the bytes searched.
// Besides the sanitizers' checks: the patterns keep their bounds and terminators, a pattern
// the command line accepts comes back exactly as typed, and the matcher finds exactly what a
// plain byte-by-byte scan finds.
#include "base/ExtString.h"
#include "tools/find/FindScan.h"
#include "tools/find/SearchPattern.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Unlike assert(), this also holds in builds with NDEBUG, and libFuzzer reports the abort together
// with the input that caused it.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// The string helpers on buffers of exactly the size they may use.
void CheckBufferHelpers(std::string_view typed)
{
    const int length = static_cast<int>(typed.size());
    std::vector<char> text(typed.begin(), typed.end());
    // One element more than the text, for the terminator. The buffer ends right there, so a helper
    // that goes one byte further is caught by the address sanitizer.
    text.push_back('\0');
    const int kept = CExtString::RemoveSpaces(text.data(), length);
    Require(kept >= 0 && kept <= length && text[static_cast<std::size_t>(kept)] == '\0');
    // Just the blank is removed, not tabs or other white space: "4 1" has length 3, keeps 2
    // characters and counts one blank.
    Require(std::count(typed.begin(), typed.end(), ' ') == length - kept);

    // A shared array is detached before the spaces go: its other owner keeps them.
    const QByteArray original(typed.data(), static_cast<qsizetype>(typed.size()));
    QByteArray shared = original;
    Require(CExtString::RemoveSpaces(shared) == kept);
    Require(shared.size() == kept && std::memcmp(shared.constData(), text.data(), std::size_t(kept)) == 0);
    // Compared with a fresh copy of the typed bytes, because comparing it with the shared array
    // would not show a change made to both.
    Require(original == QByteArray(typed.data(), static_cast<qsizetype>(typed.size())));
    QByteArray empty;
    Require(CExtString::RemoveSpaces(empty) == 0);

    std::vector<std::uint8_t> bytes(std::size_t(length / 2) + 1);
    const int byteCount = CExtString::HexToBytes(bytes.data(), typed.data(), length);
    // All or nothing: one bad digit gives 0, and an odd last digit is left out of the count. Five
    // characters give 2 bytes or none, but not 1.
    Require(byteCount == 0 || byteCount == length / 2);
    std::vector<std::uint16_t> words(std::size_t(length / 4) + 1);
    const int wordCount = CExtString::HexToWords(words.data(), typed.data(), length);
    Require(wordCount == 0 || wordCount == length / 4);
    // The way back must give the digits that were read. Case is ignored since the input may hold
    // "af" where the output has "AF". The buffer starts zeroed and has one spare element, so
    // reading it as a C string ends inside it.
    if (byteCount > 0) {
        std::vector<char> hex(std::size_t(2 * byteCount) + 1);
        Require(CExtString::BytesToHex(hex.data(), bytes.data(), byteCount) == 2 * byteCount);
        Require(QByteArray(hex.data()).compare(QByteArray(typed.data(), 2 * byteCount), Qt::CaseInsensitive) == 0);
    }
    if (wordCount > 0) {
        std::vector<char> hex(std::size_t(4 * wordCount) + 1);
        Require(CExtString::WordsToHex(hex.data(), words.data(), wordCount) == 4 * wordCount);
        Require(QByteArray(hex.data()).compare(QByteArray(typed.data(), 4 * wordCount), Qt::CaseInsensitive) == 0);
    }
}

void CheckPatterns(const CSearchPatterns& patterns)
{
    // The terminator stands at the index of the length, so a pattern of kMaxLength values still
    // needs one more element in its array.
    Require(patterns.asciiLength >= 0 && patterns.asciiLength <= CSearchPatterns::kMaxLength);
    Require(patterns.unicodeLength >= 0 && patterns.unicodeLength <= CSearchPatterns::kMaxLength);
    Require(patterns.ascii[std::size_t(patterns.asciiLength)] == 0);
    Require(patterns.unicode[std::size_t(patterns.unicodeLength)] == 0);
    // The results are dropped: these calls are there for the sanitizers, in all four combinations,
    // whichever way the pattern was made.
    for (bool hex : {false, true})
        for (bool unicode : {false, true})
            (void)patterns.Display(hex, unicode);
}

// The digits of hexadecimal input: spaces dropped, each character upper-cased alone.
QString Digits(const QString& text)
{
    // Upper-casing character by character keeps the count of characters. QString::toUpper() on the
    // whole text could lengthen it, as when a sharp s becomes "SS", and the digit counts below
    // would no longer fit.
    QString digits;
    for (const QChar c : text)
        if (c != QLatin1Char(' '))
            digits += c.toUpper();
    return digits;
}

// The hexadecimal rules: what the field keeps, what the command line accepts.
void CheckHex(const QString& text, bool unicode)
{
    const CSearchPatterns patterns = CSearchPatterns::FromHex(text, unicode);
    CheckPatterns(patterns);
    // Both arrays get the same number of values, whether a value takes two digits or four.
    Require(patterns.asciiLength == patterns.unicodeLength);
    const int groupDigits = unicode ? 4 : 2;
    const QString digits = Digits(text);
    const bool allDigits = std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
    // Whole groups count, up to 30, and any character that is not a digit empties the pattern. "41
    // 42 4" has five digits: two byte values and "4142" shown, or a single value with groups of
    // four.
    const int values = allDigits ? static_cast<int>(std::min<qsizetype>(digits.size() / groupDigits, 30)) : 0;
    Require(patterns.asciiLength == values);
    Require(patterns.Display(true, unicode) == digits.left(values * groupDigits));

    const HexPatternFault fault = CheckHexPattern(text, unicode);
    // The command line is stricter than the field. "414" gives FromHex one byte, but here it is a
    // fault, as are an empty pattern and 62 digits, of which the field would keep the first 30
    // values.
    Require((fault == HexPatternFault::None)
            == (allDigits && !digits.isEmpty() && digits.size() % groupDigits == 0 && digits.size() / groupDigits <= 30));
    if (fault == HexPatternFault::None)
        Require(patterns.Display(true, unicode) == digits);

    // A selection from the middle to the end: 2 to 5 in a text of five characters. FormatHex may
    // move blanks and change case, but it must keep the digits, and the selection must stay
    // ordered and inside the new text.
    const int start = text.isEmpty() ? 0 : text.size() / 2;
    const CHexLayout layout = FormatHex(text, groupDigits, start, static_cast<int>(text.size()));
    Require(Digits(layout.text) == digits);
    Require(layout.selectionStart >= 0 && layout.selectionStart <= layout.selectionEnd
            && layout.selectionEnd <= layout.text.size());
}

// A plain byte-by-byte scan, as the search describes it: at each start, every byte (or
// little-endian unit), folded when asked, equals the folded pattern's.
std::vector<std::uint32_t> PlainAsciiScan(const std::vector<std::uint8_t>& pattern, bool ignoreCase,
                                          std::span<const std::uint8_t> data)
{
    std::vector<std::uint32_t> starts;
    // An empty pattern finds nothing. Without this line the loop would report a match at every
    // position.
    if (pattern.empty())
        return starts;
    auto fold = [&](std::uint8_t b) { return ignoreCase ? FoldByte(b) : b; };
    // The sum avoids an unsigned subtraction that would wrap when the data is shorter than the
    // pattern. The start moves on by one byte even after a match, so "aa" is found in "aaa" at 0
    // and at 1.
    for (std::size_t p = 0; p + pattern.size() <= data.size(); ++p) {
        std::size_t i = 0;
        while (i < pattern.size() && fold(data[p + i]) == fold(pattern[i]))
            ++i;
        if (i == pattern.size())
            starts.push_back(static_cast<std::uint32_t>(p));
    }
    return starts;
}

std::vector<std::uint32_t> PlainUnicodeScan(const std::vector<char16_t>& pattern, bool ignoreCase,
                                            std::span<const std::uint8_t> data)
{
    std::vector<std::uint32_t> starts;
    if (pattern.empty())
        return starts;
    auto fold = [&](char16_t u) { return ignoreCase ? FoldUnit(u) : u; };
    // Starts at odd offsets count too: units are not tied to even positions in the data. The bytes
    // 41 00 make the unit 0x0041.
    for (std::size_t p = 0; p + 2 * pattern.size() <= data.size(); ++p) {
        std::size_t i = 0;
        while (i < pattern.size()
               && fold(static_cast<char16_t>(data[p + 2 * i] | (data[p + 2 * i + 1] << 8))) == fold(pattern[i]))
            ++i;
        if (i == pattern.size())
            starts.push_back(static_cast<std::uint32_t>(p));
    }
    return starts;
}

void CheckMatcher(const CSearchPatterns& patterns, std::uint8_t textMode, bool ignoreCase,
                  std::span<const std::uint8_t> data)
{
    CFindPattern pattern;
    pattern.textMode = textMode;
    pattern.ignoreCase = ignoreCase;
    // Copies just the used part of the arrays, so the terminator is not searched for.
    pattern.ascii.assign(patterns.ascii.begin(), patterns.ascii.begin() + patterns.asciiLength);
    pattern.unicode.assign(patterns.unicode.begin(), patterns.unicode.begin() + patterns.unicodeLength);
    CFindMatcher matcher(pattern);
    std::vector<std::uint32_t> ascii;
    std::vector<std::uint32_t> unicode;
    matcher.Find(data, ascii, unicode);
    // The kind that the text mode leaves out is compared with the scan of an empty pattern, so the
    // matcher must report no start for it even though its pattern was handed over.
    const std::vector<std::uint8_t> noBytes;
    const std::vector<char16_t> noUnits;
    Require(ascii == PlainAsciiScan(textMode != kTextUnicode ? pattern.ascii : noBytes, ignoreCase, data));
    Require(unicode == PlainUnicodeScan(textMode != kTextAscii ? pattern.unicode : noUnits, ignoreCase, data));
    Require(matcher.AsciiBytes() == (textMode != kTextUnicode ? pattern.ascii.size() : 0));
    // The length is in bytes, not units: a pattern of three units gives 6.
    Require(matcher.UnicodeBytes() == (textMode != kTextAscii ? 2 * pattern.unicode.size() : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Both header bytes must be there; otherwise size - 2 below would wrap to a huge count.
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    const bool hexInput = mode & 0x01;
    const std::uint8_t textMode = std::min<std::uint8_t>((mode >> 1) & 0x03, kTextBoth);
    const bool ignoreCase = mode & 0x08;
    const bool commandLine = mode & 0x10;
    // The length byte is cut to what the input holds. With 10 bytes of input, a length of 3 leaves
    // 5 bytes to search, and a length of 200 makes all 8 the pattern and leaves none.
    const std::size_t patternBytes = std::min<std::size_t>(data[1], size - 2);
    const std::string_view typed(reinterpret_cast<const char*>(data + 2), patternBytes);
    const std::span<const std::uint8_t> searched(data + 2 + patternBytes, size - 2 - patternBytes);

    CheckBufferHelpers(typed);

    QString text;
    if (commandLine) {
        const std::optional<QString> decoded = PatternFromUtf8(typed);
        if (!decoded) {
            // A refusal is right only for malformed UTF-8. QString::fromUtf8 puts replacement
            // characters there, so converting back does not give the typed bytes.
            Require(QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).toUtf8()
                    != QByteArray(typed.data(), static_cast<qsizetype>(typed.size())));
            return 0;
        }
        Require(decoded->toUtf8() == QByteArray(typed.data(), static_cast<qsizetype>(typed.size())));
        text = *decoded;
    } else {
        // An odd last byte is dropped. The units are copied because the input need not be aligned
        // for char16_t, and they may form lone surrogates.
        std::u16string units(typed.size() / 2, u'\0');
        std::memcpy(units.data(), typed.data(), 2 * units.size());
        text = QString::fromStdU16String(units);
    }

    // True for the mode that searches both kinds as well, so hexadecimal input is then read in
    // groups of four digits.
    const bool unicode = textMode != kTextAscii;
    CSearchPatterns patterns;
    if (hexInput) {
        CheckHex(text, unicode);
        patterns = CSearchPatterns::FromHex(text, unicode);
    } else {
        patterns = CSearchPatterns::FromText(text);
        CheckPatterns(patterns);
        // The limit counts UTF-16 units, not characters: one outside the basic plane takes two,
        // and the cut may fall between them.
        const int units = static_cast<int>(std::min<qsizetype>(text.size(), CSearchPatterns::kMaxLength));
        Require(patterns.unicodeLength == units && patterns.asciiLength == units);
        Require(patterns.Display(false, true) == text.left(units));
    }
    CheckMatcher(patterns, textMode, ignoreCase, searched);
    return 0;
}
