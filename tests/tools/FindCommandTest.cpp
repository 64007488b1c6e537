// `sectorix --find` on an image with planted occurrences: one table of options and the hits
// they must print, then the errors.
#include "tools/find/FindCommand.h"

#include "base/Resources.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSector = 512;

struct Printed
{
    int exitCode;
    std::string output;
    std::string errors;
};

Printed Find(const std::vector<std::string>& arguments)
{
    // The command runs in this process, so its two streams are captured around the call; fetching
    // each text also ends its capture, which must happen before the next call starts one.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Printed printed;
    printed.exitCode = FindCommand(arguments);
    printed.output = testing::internal::GetCapturedStdout();
    printed.errors = testing::internal::GetCapturedStderr();
    return printed;
}

class FindCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Messages are matched in English and one test here ends in French, so the language is set
        // anew before each test.
        CResources::SetLanguage(Language::English);
        ASSERT_TRUE(m_dir.isValid());
        // Sectors 0 to 63 exist, filled with dots that match none of the patterns searched, so
        // just the planted bytes can give hits.
        std::vector<char> image(64 * kSector, '.');
        auto plant = [&](int sector, int offset, const std::string& bytes) {
            std::memcpy(image.data() + sector * kSector + offset, bytes.data(), bytes.size());
        };
        plant(3, 100, "Needle");
        // 501 + 12 = 513, so the last byte falls at the start of sector 11. The explicit length
        // keeps the zero bytes, the first of which would otherwise end the string.
        plant(10, 501, std::string("n\0e\0e\0d\0l\0e\0", 12));  // odd offset, into sector 11
        plant(20, 0, "FILEneedle");                               // inside the first five bytes
        plant(21, 0, "FILE0needle");
        m_image = m_dir.filePath(QStringLiteral("planted.img")).toStdString();
        QFile file(QString::fromStdString(m_image));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(image.data(), static_cast<qint64>(image.size())), static_cast<qint64>(image.size()));
    }

    // Google Test builds a new fixture for each test, so every test gets its own folder and image,
    // removed with the fixture.
    QTemporaryDir m_dir;
    std::string m_image;
};

TEST_F(FindCommandTest, PrintsTheHitsOfEveryOptionInTheEnginesOrder)
{
    struct Case
    {
        std::vector<std::string> options;
        const char* output;
    };
    // The pattern needle misses the capital N in sector 3 unless case is ignored. With --in file
    // the hit at 20 4 drops out, as it starts within the first five bytes, while 21 5 starts just
    // after them. Down from sector 10 reaches sector 3, so it runs toward lower numbers, and 006E
    // is typed high byte first though the image holds 6E 00.
    const Case cases[] = {
        {{"--ignore-case", "needle"}, "3 100 ascii\n10 501 utf16\n20 4 ascii\n21 5 ascii\n"},
        {{"needle"}, "10 501 utf16\n20 4 ascii\n21 5 ascii\n"},
        {{"--encoding", "ascii", "--ignore-case", "needle"}, "3 100 ascii\n20 4 ascii\n21 5 ascii\n"},
        {{"--encoding", "utf16", "NEEDLE", "--ignore-case"}, "10 501 utf16\n"},
        {{"--in", "file", "needle"}, "21 5 ascii\n"},
        {{"--records", "file"}, "20 0 record\n21 0 record\n"},
        {{"--records", "file", "--from", "21"}, "21 0 record\n"},
        {{"--from", "3", "--direction", "here", "--ignore-case", "needle"}, "3 100 ascii\n"},
        {{"--from", "10", "--direction", "down", "--ignore-case", "--encoding", "ascii", "needle"}, "3 100 ascii\n"},
        {{"--hex", "--encoding", "ascii", "4E 65 65"}, "3 100 ascii\n"},
        {{"--hex", "--encoding", "utf16", "006E0065"}, "10 501 utf16\n"},
    };
    for (const Case& c : cases) {
        // The image path goes last; options may also follow the pattern, as in the row with
        // NEEDLE.
        std::vector<std::string> arguments = c.options;
        arguments.push_back(m_image);
        const Printed printed = Find(arguments);
        std::string described;
        for (const std::string& option : c.options)
            described += option + " ";
        EXPECT_EQ(printed.output, c.output) << described;
        EXPECT_EQ(printed.exitCode, 0) << described;
        // Standard output holds one line per hit and the total goes to standard error, so the two
        // are checked against each other.
        const auto lines = std::count(printed.output.begin(), printed.output.end(), '\n');
        EXPECT_NE(printed.errors.find(std::to_string(lines) + " hits"), std::string::npos) << printed.errors;
    }
}

// A pattern is searched exactly as typed or refused with the rule it breaks: no digit is
// dropped, no byte cut, no byte sequence that is not UTF-8 read as "?".
TEST_F(FindCommandTest, PatternsAreSearchedAsTypedOrRefusedWithTheirRule)
{
    struct Searched
    {
        std::vector<std::string> options;
        const char* output;
    };
    // With both encodings, 006E 0065 is tried as 16-bit units, which gives 10 501, and as the
    // 8-bit text ne, which gives 20 4 and 21 5.
    const Searched searched[] = {
        {{"--hex", "4E6565646C65"}, "3 100 ascii\n"},  // with --hex, the bytes as typed
        {{"--hex", "--encoding", "both", "006E 0065"}, "10 501 utf16\n20 4 ascii\n21 5 ascii\n"},
        {{"N\xC3\xA9"}, ""},  // valid UTF-8 (an accented letter) is searched, here without a hit
        {{"--encoding", "ascii", "\xC5\x93"}, ""},  // an oe ligature, which Windows-1252 writes
    };
    for (const Searched& c : searched) {
        std::vector<std::string> arguments = c.options;
        arguments.push_back(m_image);
        const Printed printed = Find(arguments);
        EXPECT_EQ(printed.output, c.output) << c.options.back();
        // An empty expected text means searched without a hit, status 1, which must stay distinct
        // from the status 2 of a refused pattern.
        EXPECT_EQ(printed.exitCode, *c.output ? 0 : 1) << c.options.back();
    }

    struct Refused
    {
        std::vector<std::string> options;
        const char* rule;
    };
    // The long rows sit just past the limits: 62 digits make 31 bytes and 124 digits make 31
    // units. 41 4 leaves half a byte, 004E00 half a unit.
    const Refused refused[] = {
        {{"--hex", ""}, "holds no digit"},
        {{"--hex", "  "}, "holds no digit"},
        {{"--hex", "41 4"}, "2 digits per byte"},
        {{"--hex", "--encoding", "utf16", "004E00"}, "4 per 16-bit unit"},
        {{"--hex", std::string(62, '4')}, "at most 30 bytes"},
        {{"--hex", "--encoding", "both", std::string(124, '0')}, "30 16-bit units"},
        {{"--hex", "41\t42"}, "only the digits 0-9, A-F and spaces"},
        {{"\xFF\xFE"}, "not valid UTF-8"},
        {{"ab\xC3"}, "not valid UTF-8"},           // a sequence cut short
        {{"\xC0\x80"}, "not valid UTF-8"},         // an over-long zero
        {{"\xED\xA0\x80"}, "not valid UTF-8"},     // a surrogate
        {{"--hex", "\xFF"}, "not valid UTF-8"},
        {{"--encoding", "ascii", "\xCE\xA9m"}, "no 8-bit (Windows-1252) form"},  // an omega
    };
    for (const Refused& c : refused) {
        std::vector<std::string> arguments = c.options;
        arguments.push_back(m_image);
        const Printed printed = Find(arguments);
        EXPECT_EQ(printed.exitCode, 2) << c.rule;
        EXPECT_EQ(printed.output, "") << c.rule;
        EXPECT_NE(printed.errors.find(c.rule), std::string::npos) << printed.errors;
    }

    // The refusal texts must follow the chosen language. This comes last, since the English rules
    // above would no longer match.
    CResources::SetLanguage(Language::French);
    EXPECT_NE(Find({"--hex", "41 4", m_image}).errors.find("il manque un chiffre"), std::string::npos);
    EXPECT_NE(Find({"\xFF", m_image}).errors.find("n'est pas de l'UTF-8 valide"), std::string::npos);
}

TEST_F(FindCommandTest, ExitStatusSaysNothingFoundOrAnError)
{
    EXPECT_EQ(Find({"absent", m_image}).exitCode, 1);
    EXPECT_EQ(Find({"absent", m_image}).output, "");
    // Sector 10 alone: its hit runs into sector 11, outside the range.
    EXPECT_EQ(Find({"--from", "10", "--direction", "here", "needle", m_image}).exitCode, 1);
    // The first row gives a single argument where a pattern and an image are needed. Sector 64 is
    // one past the end of the 64-sector image.
    const std::vector<std::vector<std::string>> errors = {
        {"needle"},
        {"--encoding", "latin", "needle", m_image},
        {"--direction", "sideways", "needle", m_image},
        {"--from", "64", "needle", m_image},
        {"--from", "-1", "needle", m_image},
        {"--hex", "4G", m_image},
        {"--wrong", "needle", m_image},
        {std::string(31, 'x'), m_image},
        {"needle", m_dir.filePath(QStringLiteral("missing.img")).toStdString()},
    };
    for (const auto& arguments : errors) {
        const Printed printed = Find(arguments);
        EXPECT_EQ(printed.exitCode, 2) << arguments.front();
        EXPECT_EQ(printed.output, "") << arguments.front();
        EXPECT_NE(printed.errors.find("sectorix: "), std::string::npos) << arguments.front();
    }
}

}  // namespace
