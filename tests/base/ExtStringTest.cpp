// The string type: number formatting, the fixed words in both languages, decimal reading
// and the hexadecimal converters, with the 8-bit code page underneath them.
#include "base/ExtString.h"
#include "base/Resources.h"
#include "platform/CodePage.h"
#include "support/LanguageGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks CExtString and CodePage against fixed expected results, often by running a table of cases
// through one loop. Text results pass through Std, which turns a QString into UTF-8 that gtest can
// compare with a literal and print on failure. Buffers and strings often start with old text or a
// marker, so that a missing terminator, an append or a write too far shows up. The last tests
// leave the string type and check the 8-bit code page by itself, by round trip and by chosen
// bytes.
std::string Std(const QString& text)
{
    return text.toStdString();
}

struct Number32Case
{
    std::uint32_t value;
    int base;
    int width;
    bool zeroFill;
    const char* expected;
};

TEST(ExtStringFormat, Number32)
{
    const Number32Case cases[] = {
        {255, 16, 5, true, "000FF"},
        {255, 16, 5, false, "   FF"},
        {123, 10, 6, true, "000123"},
        {123, 10, 6, false, "   123"},
        {0, 10, 1, false, "0"},
        {0, 16, 4, true, "0000"},
        {0, 10, 0, false, "0"},
        {7, 10, 0, true, "7"},
        {0xABCDEF, 16, 1, false, "ABCDEF"},
        {255, 2, 1, false, "FF"},  // every base but 10 is hexadecimal
        {255, 8, 4, true, "00FF"},
        {255, 0, 1, false, "FF"},
        {123456, 10, 3, false, "123456"},  // never cut
        {0xFFFFFFFFu, 10, 1, false, "4294967295"},
        {0xFFFFFFFFu, 16, 10, true, "00FFFFFFFF"},
        {4096, 10, 7, false, "   4096"},
    };
    for (const Number32Case& c : cases) {
        // The old text is there to be replaced: a FormatNumber that appended would give
        // "previous000FF" for the first row.
        CExtString text("previous");
        text.FormatNumber(c.value, c.base, c.width, c.zeroFill);
        EXPECT_EQ(Std(text), c.expected) << c.value << " base " << c.base << " width " << c.width;
    }
}

TEST(ExtStringFormat, SignedValuesAreReadAsTheirUnsignedPattern)
{
    // The cast wraps modulo 2^32, so -1 becomes 4294967295 and -2 becomes 0xFFFFFFFE. A width is a
    // minimum: the 2 on the last line does not cut the eight digits.
    EXPECT_EQ(Std(CExtString().FormatNumber(static_cast<std::uint32_t>(-1), 10, 1)), "4294967295");
    EXPECT_EQ(Std(CExtString().FormatNumber(static_cast<std::uint32_t>(-1), 16, 1)), "FFFFFFFF");
    EXPECT_EQ(Std(CExtString().FormatNumber(static_cast<std::uint32_t>(-2), 16, 2, true)), "FFFFFFFE");
}

struct Number64Case
{
    std::uint64_t value;
    int base;
    int width;
    bool zeroFill;
    const char* expected;
};

TEST(ExtStringFormat, Number64)
{
    // The first two rows need a 33rd bit: 2^32 squeezed into 32 bits would print as 0.
    const Number64Case cases[] = {
        {std::uint64_t{1} << 32, 16, 1, false, "100000000"},
        {std::uint64_t{1} << 32, 10, 1, false, "4294967296"},
        {0xFFFFFFFFFFFFFFFFull, 10, 1, false, "18446744073709551615"},
        {0xFFFFFFFFFFFFFFFFull, 16, 20, true, "0000FFFFFFFFFFFFFFFF"},
        {0, 16, 4, true, "0000"},
        {63, 10, 7, false, "     63"},
        {0x1234ABCDull, 3, 1, false, "1234ABCD"},
    };
    for (const Number64Case& c : cases) {
        CExtString text;
        text.FormatNumber64(c.value, c.base, c.width, c.zeroFill);
        EXPECT_EQ(Std(text), c.expected) << c.value;
    }
}

TEST(ExtStringFormat, LargeIntegerJoinsItsHalves)
{
    // The low half comes first and the high half second: (5, 2) is 2 * 2^32 + 5 = 0x200000005,
    // nine digits that zero filling brings to 12.
    EXPECT_EQ(Std(CExtString().FormatLargeInteger(0, 1, 10, 1)), "4294967296");
    EXPECT_EQ(Std(CExtString().FormatLargeInteger(0xFFFFFFFFu, 0, 16, 1)), "FFFFFFFF");
    EXPECT_EQ(Std(CExtString().FormatLargeInteger(5, 2, 16, 12, true)), "000200000005");
    // The high half is signed, but the whole is read as unsigned.
    EXPECT_EQ(Std(CExtString().FormatLargeInteger(0xFFFFFFFFu, -1, 10, 1)), "18446744073709551615");
}

TEST(ExtStringConstruct, EveryConstructorHoldsItsText)
{
    EXPECT_TRUE(CExtString().isEmpty());
    EXPECT_EQ(Std(CExtString("Sector")), "Sector");
    EXPECT_EQ(Std(CExtString('-', 5)), "-----");
    EXPECT_TRUE(CExtString('-', 0).isEmpty());
    EXPECT_EQ(Std(CExtString(255u, 16, 4)), "  FF");  // never zero filled
    // A single unsigned argument is the number of a text to look up, not a value to print: 59999
    // has no entry and gives empty text. The expected word is English, so the test needs English
    // as the current language.
    EXPECT_EQ(Std(CExtString(1200u)), "Yes");
    EXPECT_TRUE(CExtString(59999u).isEmpty());

    CExtString original("copy");
    CExtString copy = original;
    copy.FormatNumber(1, 10, 1);
    EXPECT_EQ(Std(original), "copy");
}

TEST(ExtStringAppend, SeparatorThenItemAlsoOnEmptyText)
{
    CExtString text("Sector");
    EXPECT_EQ(Std(text.Append("Head", " - ")), "Sector - Head");
    // The separator goes in even with nothing before it, so a caller that builds a list has to
    // leave it out for the first item.
    EXPECT_EQ(Std(CExtString().Append("Head", " - ")), " - Head");
    EXPECT_EQ(Std(CExtString("a").Append("", "")), "a");
}

TEST(ExtStringWords, FixedWordsInBothLanguages)
{
    struct Word
    {
        CExtString& (CExtString::*set)();
        const char* english;
        const char* french;
    };
    const Word words[] = {
        {&CExtString::SetYes, "Yes", "Oui"},
        {&CExtString::SetNo, "No", "Non"},
        {&CExtString::SetMo, "Mo", "Mo"},
        {&CExtString::SetKo, "Ko", "Ko"},
        {&CExtString::SetDisk, "Disk", "Disque"},
        {&CExtString::SetUnknown, "Unknow", "Non disponible"},
    };
    for (const Word& word : words) {
        {
            // Each guard has a block of its own, so the English one is destroyed before the French
            // one is built. The setter must replace "old", not add to it.
            CLanguageGuard english(Language::English);
            CExtString text("old");
            EXPECT_EQ(Std((text.*word.set)()), word.english);
        }
        {
            CLanguageGuard french(Language::French);
            CExtString text("old");
            EXPECT_EQ(Std((text.*word.set)()), word.french);
        }
    }
}

TEST(ExtStringLoad, MissingEntryGivesEmptyText)
{
    CExtString text("old");
    EXPECT_TRUE(text.Load(59999).isEmpty());
    EXPECT_EQ(Std(text.Load(1206)), "Unknow");
}

TEST(ExtStringDecimal, ToUInt64)
{
    struct Case
    {
        const char* text;
        std::optional<std::uint64_t> expected;
    };
    // Leading spaces and tabs are skipped, then digits are read up to the first other character.
    // If no digit stands there the result is empty, which keeps "abc" apart from a real 0; a minus
    // sign is not a digit.
    const Case cases[] = {
        {"0", 0},
        {"63", 63},
        {"  \t42", 42},
        {"12abc", 12},
        {"007", 7},
        {"18446744073709551615", 0xFFFFFFFFFFFFFFFFull},
        {"4294967296", std::uint64_t{1} << 32},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"-5", std::nullopt},
    };
    for (const Case& c : cases) {
        const CExtString text(c.text);
        EXPECT_EQ(text.ToUInt64(), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(Std(text), c.text);
    }
}

// The command line's numbers: the whole text, and nothing that would wrap.
TEST(ExtStringDecimal, ParseDecimalTakesTheWholeTextAndRefusesOverflow)
{
    // Stricter than ToUInt64, which skips leading blanks and stops quietly at a letter. Overflow
    // is judged by value and not by length: 2^64 has 20 digits and is refused, while a longer text
    // made mostly of leading zeros still gives 42.
    const struct
    {
        const char* text;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 0xFFFFFFFFFFFFFFFFull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"000000000000000000000000042", 42},
        {"", std::nullopt},
        {" 42", std::nullopt},
        {"+42", std::nullopt},
        {"-1", std::nullopt},
        {"12x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CExtString::ParseDecimal(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ExtStringBuffers, RemoveSpaces)
{
    struct Case
    {
        const char* input;
        int length;
        const char* expected;
        int result;
    };
    const Case cases[] = {
        {"12 34 5", 7, "12345", 5},
        {"1\t2 3", 5, "1\t23", 4},  // only code 32 goes
        {"   ", 3, "", 0},
        {"ab cd", 3, "ab", 2},  // only the first `length` characters
        {"abc", 0, "", 0},
        {"abc", -1, "", 0},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The marker fills the buffer and the memcpy below leaves out the terminator, so the text
        // comparison holds only if RemoveSpaces writes its own zero. With length 3, "ab cd"
        // becomes "ab" and a zero; with length 0 or -1 the zero goes to index 0.
        std::memset(buffer, 'x', sizeof(buffer));
        std::memcpy(buffer, c.input, std::strlen(c.input));
        EXPECT_EQ(CExtString::RemoveSpaces(buffer, c.length), c.result) << c.input;
        EXPECT_STREQ(buffer, c.expected) << c.input;
    }
}

TEST(ExtStringBuffers, RemoveSpacesOnAnArrayLeavesItsOtherOwnersAlone)
{
    // Empty arrays may point at Qt's read-only empty text: nothing may be written there.
    QByteArray null;
    EXPECT_EQ(CExtString::RemoveSpaces(null), 0);
    QByteArray empty = QString().toLatin1();
    EXPECT_EQ(CExtString::RemoveSpaces(empty), 0);
    EXPECT_TRUE(empty.isEmpty());

    const QByteArray original("41 42 4");
    // The copy shares its bytes with original until one of them is modified, so the array has to
    // detach before spaces are removed in place.
    QByteArray shared = original;
    EXPECT_EQ(CExtString::RemoveSpaces(shared), 5);
    EXPECT_EQ(shared, QByteArray("41424"));
    EXPECT_EQ(original, QByteArray("41 42 4"));

    static const char kRaw[] = " 4 1 ";
    // fromRawData wraps kRaw without copying it, so kRaw must outlive the array. The shortened
    // text has to end up in memory of the array's own.
    QByteArray raw = QByteArray::fromRawData(kRaw, 5);
    EXPECT_EQ(CExtString::RemoveSpaces(raw), 2);
    EXPECT_EQ(raw, QByteArray("41"));
    EXPECT_STREQ(kRaw, " 4 1 ");
}

TEST(ExtStringHex, BytesToHex)
{
    char hex[16];
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0x80};
    EXPECT_EQ(CExtString::BytesToHex(hex, bytes, 2), 4);
    EXPECT_STREQ(hex, "00AB");
    EXPECT_EQ(CExtString::BytesToHex(hex, bytes, 4), 8);
    EXPECT_STREQ(hex, "00AB7F80");
    // The old text makes the empty case visible: for a count of 0 or less a zero must still be
    // written at the start.
    std::strcpy(hex, "old");
    EXPECT_EQ(CExtString::BytesToHex(hex, bytes, 0), 0);
    EXPECT_STREQ(hex, "");
    std::strcpy(hex, "old");
    EXPECT_EQ(CExtString::BytesToHex(hex, bytes, -3), 0);
    EXPECT_STREQ(hex, "");
}

TEST(ExtStringHex, WordsToHex)
{
    char hex[16];
    const std::uint16_t words[] = {0x00E9, 0xFFFF, 0x1234};
    EXPECT_EQ(CExtString::WordsToHex(hex, words, 1), 4);
    EXPECT_STREQ(hex, "00E9");
    EXPECT_EQ(CExtString::WordsToHex(hex, words, 3), 12);
    EXPECT_STREQ(hex, "00E9FFFF1234");
    EXPECT_EQ(CExtString::WordsToHex(hex, words, 0), 0);
    EXPECT_STREQ(hex, "");
}

TEST(ExtStringHex, HexToBytes)
{
    struct Case
    {
        const char* text;
        int length;
        std::vector<std::uint8_t> produced;  // followed by a zero byte
        // Number of bytes converted, or 0 once a pair is bad, even if earlier bytes were stored. A
        // 0 can also mean that there was no whole pair.
        int result;
    };
    // In "41 42" the second pair is a space and a 4, which stops the conversion after 0x41. The
    // last row splits its literal because a hexadecimal escape takes in all the hex digits that
    // follow it, so the 1 would become part of the escape.
    const Case cases[] = {
        {"0a1B2", 5, {0x0A, 0x1B}, 2},  // the last, unpaired digit is ignored
        {"fFeE", 4, {0xFF, 0xEE}, 2},
        {"0G", 2, {}, 0},
        {"41 42", 5, {0x41}, 0},  // a bad pair keeps the bytes before it
        {"4142zz", 6, {0x41, 0x42}, 0},
        {"", 0, {}, 0},
        {"7", 1, {}, 0},
        {"\xE9" "1", 2, {}, 0},  // a letter of the code page that is no digit
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 8> bytes;
        bytes.fill(0xCC);
        EXPECT_EQ(CExtString::HexToBytes(bytes.data(), c.text, c.length), c.result) << c.text;
        for (std::size_t i = 0; i < c.produced.size(); ++i)
            EXPECT_EQ(bytes[i], c.produced[i]) << c.text << " byte " << i;
        EXPECT_EQ(bytes[c.produced.size()], 0) << c.text << ": the zero byte after the output";
        EXPECT_EQ(bytes[c.produced.size() + 1], 0xCC) << c.text << ": nothing written beyond it";
    }
}

TEST(ExtStringHex, HexToWords)
{
    struct Case
    {
        const char* text;
        int length;
        std::vector<std::uint16_t> produced;
        int result;
    };
    const Case cases[] = {
        {"00410042004", 11, {0x0041, 0x0042}, 2},
        {"00e9FfFf", 8, {0x00E9, 0xFFFF}, 2},
        {"004X", 4, {}, 0},
        {"0041004g", 8, {0x0041}, 0},
        {"123", 3, {}, 0},
    };
    for (const Case& c : cases) {
        std::array<std::uint16_t, 8> words;
        // The end mark is a whole 16-bit zero, so the output array needs one element more than the
        // values it receives.
        words.fill(0xCCCC);
        EXPECT_EQ(CExtString::HexToWords(words.data(), c.text, c.length), c.result) << c.text;
        for (std::size_t i = 0; i < c.produced.size(); ++i)
            EXPECT_EQ(words[i], c.produced[i]) << c.text << " value " << i;
        EXPECT_EQ(words[c.produced.size()], 0) << c.text;
        EXPECT_EQ(words[c.produced.size() + 1], 0xCCCC) << c.text;
    }
}

TEST(ExtStringHex, EveryByteAndWordRoundTrips)
{
    std::array<std::uint8_t, 256> bytes;
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    std::vector<char> hex(2 * 256 + 1);
    ASSERT_EQ(CExtString::BytesToHex(hex.data(), bytes.data(), 256), 512);
    std::vector<char> lower(hex);
    // tolower is undefined for negative values other than EOF and char may be signed, hence the
    // cast to unsigned char first.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::vector<char>* text : {&hex, &lower}) {
        std::array<std::uint8_t, 257> back{};
        ASSERT_EQ(CExtString::HexToBytes(back.data(), text->data(), 512), 256);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
    }

    const std::uint16_t words[] = {0x0000, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xABCD, 0xFFFF};
    constexpr int kWords = static_cast<int>(std::size(words));
    // Seven words need 28 digits and a terminator; wordsBack has one extra element for its closing
    // zero.
    char wordHex[4 * kWords + 1];
    ASSERT_EQ(CExtString::WordsToHex(wordHex, words, kWords), 4 * kWords);
    std::uint16_t wordsBack[kWords + 1];
    ASSERT_EQ(CExtString::HexToWords(wordsBack, wordHex, 4 * kWords), kWords);
    EXPECT_TRUE(std::equal(std::begin(words), std::end(words), wordsBack));
}

// --- The 8-bit code page ----------------------------------------------------------

TEST(CodePage, EveryByteHasOneUnitAndComesBack)
{
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end. Getting the same byte back also proves that no two bytes share a unit.
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t unit = CodePage::ToUnicode(static_cast<std::uint8_t>(byte));
        EXPECT_EQ(CodePage::FromUnicode(unit), std::optional<std::uint8_t>(static_cast<std::uint8_t>(byte))) << byte;
    }
}

TEST(CodePage, Windows1252Table)
{
    struct Case
    {
        std::uint8_t byte;
        char16_t unit;
    };
    // The bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the unit of the same number, so they too
    // have a way back.
    const Case cases[] = {
        {0x41, u'A'},     {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8C, 0x0152},
        {0x8D, 0x008D},   {0x8F, 0x008F}, {0x90, 0x0090}, {0x92, 0x2019}, {0x96, 0x2013},
        {0x99, 0x2122},   {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9},
        {0xFF, 0x00FF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodePage::ToUnicode(c.byte), c.unit) << int(c.byte);
    // Both units are wider than a byte: keeping only the low half would give 0x00 and 0x2D instead
    // of no value.
    EXPECT_EQ(CodePage::FromUnicode(0x0100), std::nullopt);  // Ā is not in the code page
    EXPECT_EQ(CodePage::FromUnicode(0x4E2D), std::nullopt);
}

TEST(CodePage, UpperCaseAndLetters)
{
    struct Case
    {
        std::uint8_t byte;
        std::uint8_t upper;
        bool alpha;
    };
    // Subtracting 0x20 is not enough for upper case: it would turn the division sign 0xF7 into the
    // multiplication sign 0xD7, and the capital of 0xFF lies at 0x9F. 0xB5, 0xDF and 0xAA are
    // letters without a single capital in this code page, so they stay as they are.
    const Case cases[] = {
        {'a', 'A', true},   {'z', 'Z', true},   {'A', 'A', true},   {'0', '0', false},
        {'@', '@', false},  {0xE9, 0xC9, true}, {0xE0, 0xC0, true}, {0xFE, 0xDE, true},
        {0xF7, 0xF7, false}, {0xD7, 0xD7, false}, {0xDF, 0xDF, true}, {0xFF, 0x9F, true},
        {0x9A, 0x8A, true}, {0x9C, 0x8C, true}, {0x9E, 0x8E, true}, {0x80, 0x80, false},
        {0xB5, 0xB5, true}, {0xAA, 0xAA, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodePage::ToUpper(c.byte), c.upper) << int(c.byte);
        EXPECT_EQ(CodePage::IsAlpha(c.byte), c.alpha) << int(c.byte);
    }
}

}  // namespace
