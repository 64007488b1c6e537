/*
 * Finds where a pattern occurs in a block of bytes, as 8-bit text (pass 0), as UTF-16 (pass 1) or
 * as both. The constructor widens each pattern element to the set of bytes or units that fold
 * alike and records these sets twice, as a Hyperscan expression and as tables. Find scans with
 * Hyperscan if a database was compiled and otherwise tests the tables at each offset, so the two
 * forms must describe the same matches. Start offsets go to the caller's lists.
 */
#include "tools/find/FindScan.h"

#include "platform/CodePage.h"

#include <QChar>
#include <hs/hs.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <map>
#include <string>

namespace {

using ByteClass = std::bitset<256>;

// The bytes that match one pattern byte: those that fold to it, or the byte itself.
ByteClass ClassOfByte(std::uint8_t patternByte, bool ignoreCase)
{
    ByteClass members;
    if (!ignoreCase) {
        members.set(patternByte);
        return members;
    }
    // The pattern byte itself folds to this value, so the set holds at least that byte.
    const std::uint8_t upper = FoldByte(patternByte);
    for (int b = 0; b < 256; ++b) {
        if (FoldByte(static_cast<std::uint8_t>(b)) == upper)
            members.set(static_cast<std::size_t>(b));
    }
    return members;
}

// The 16-bit units that match one pattern unit.
std::vector<char16_t> ClassOfUnit(char16_t patternUnit, bool ignoreCase)
{
    if (!ignoreCase)
        return {patternUnit};
    // Tries all 65,536 units for each pattern unit, at construction rather than during the scan.
    // For U+00FF, whose uppercase is U+0178, the result is both units, which differ in their high
    // byte.
    const char16_t upper = FoldUnit(patternUnit);
    std::vector<char16_t> members;
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        if (FoldUnit(static_cast<char16_t>(u)) == upper)
            members.push_back(static_cast<char16_t>(u));
    }
    return members;
}

// Escaping each byte keeps pattern characters such as * from acting as operators: 0x2A becomes
// \x2A, four characters plus the final zero in the buffer.
void AppendByteEscape(std::string& expression, unsigned byte)
{
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte & 0xFFu);
    expression += text;
}

// The set must not be empty. One byte gives \x41, two give [\x41\x61].
void AppendClass(std::string& expression, const ByteClass& members)
{
    if (members.count() == 1) {
        for (unsigned b = 0; b < 256; ++b) {
            if (members.test(b))
                AppendByteEscape(expression, b);
        }
        return;
    }
    expression += '[';
    for (unsigned b = 0; b < 256; ++b) {
        if (members.test(b))
            AppendByteEscape(expression, b);
    }
    expression += ']';
}

// Per pattern position, the bytes allowed there (the UTF-16 pass: two positions per unit,
// low byte first; several units of one class become an alternation).
struct CPassPattern
{
    std::string expression;  // for Hyperscan, every byte escaped
    std::size_t bytes = 0;
    // For the plain scan: the allowed units or bytes of each position.
    std::vector<ByteClass> byteClasses;
    std::vector<std::vector<char16_t>> unitClasses;
    bool empty = true;       // no pattern, or a position nothing can match
};

CPassPattern AsciiPass(const std::vector<std::uint8_t>& pattern, bool ignoreCase)
{
    CPassPattern pass;
    if (pattern.empty())
        return pass;
    for (std::uint8_t b : pattern) {
        ByteClass members = ClassOfByte(b, ignoreCase);
        if (members.none())
            return pass;
        AppendClass(pass.expression, members);
        pass.byteClasses.push_back(members);
    }
    pass.bytes = pattern.size();
    // Cleared last, so an early return above leaves a pass that the matcher skips.
    pass.empty = false;
    return pass;
}

CPassPattern UnicodePass(const std::vector<char16_t>& pattern, bool ignoreCase)
{
    CPassPattern pass;
    if (pattern.empty())
        return pass;
    for (char16_t unit : pattern) {
        std::vector<char16_t> members = ClassOfUnit(unit, ignoreCase);
        if (members.empty())
            return pass;
        // Little-endian: the low byte first; one branch per high byte.
        std::map<unsigned, ByteClass> lowsByHigh;
        // U+00FF and U+0178 give two branches, (?:\xFF\x00|\x78\x01). Each high byte keeps its own
        // low bytes, as one class for each of the two positions would also accept U+0078 and
        // U+01FF. The group stops the bar from splitting the whole expression.
        for (char16_t m : members)
            lowsByHigh[m >> 8].set(m & 0xFFu);
        if (lowsByHigh.size() > 1)
            pass.expression += "(?:";
        bool first = true;
        for (const auto& [high, lows] : lowsByHigh) {
            if (!first)
                pass.expression += '|';
            first = false;
            AppendClass(pass.expression, lows);
            AppendByteEscape(pass.expression, high);
        }
        if (lowsByHigh.size() > 1)
            pass.expression += ')';
        pass.unitClasses.push_back(std::move(members));
    }
    pass.bytes = 2 * pattern.size();
    pass.empty = false;
    return pass;
}

// Needs pass.bytes readable bytes from `at`; the loop bound in Find sees to that.
bool MatchesAt(const CPassPattern& pass, const std::uint8_t* at)
{
    if (!pass.byteClasses.empty()) {
        for (std::size_t i = 0; i < pass.byteClasses.size(); ++i) {
            if (!pass.byteClasses[i].test(at[i]))
                return false;
        }
        return true;
    }
    for (std::size_t i = 0; i < pass.unitClasses.size(); ++i) {
        // Low byte first, as in the expression: 0x78, 0x01 give 0x0178. Nothing requires `at` to
        // be an even offset.
        const char16_t unit = static_cast<char16_t>(at[2 * i] | (at[2 * i + 1] << 8));
        const auto& members = pass.unitClasses[i];
        if (std::find(members.begin(), members.end(), unit) == members.end())
            return false;
    }
    return true;
}

}  // namespace

std::uint8_t FoldByte(std::uint8_t byte)
{
    return CodePage::ToUpper(byte);
}

// Works on single units, so the halves of a surrogate pair stay as they are and letters beyond
// U+FFFF match only exactly.
char16_t FoldUnit(char16_t unit)
{
    return QChar(unit).toUpper().unicode();
}

// The compiled passes: one Hyperscan database holding both (ids 0 and 1), or, where Hyperscan
// cannot run, the plain scan over the same byte classes.
struct CFindMatcher::Engine
{
    CPassPattern passes[2];
    hs_database_t* database = nullptr;
    hs_scratch_t* scratch = nullptr;
    std::vector<std::uint32_t>* starts[2] = {nullptr, nullptr};

    ~Engine()
    {
        if (scratch)
            hs_free_scratch(scratch);
        if (database)
            hs_free_database(database);
    }

    // A failure leaves database null, which sends Find to the plain scan. Ids are pass numbers,
    // not positions in the list, so a search for UTF-16 alone still reports id 1 and OnMatch picks
    // the right pass.
    void Compile()
    {
        std::vector<const char*> expressions;
        std::vector<unsigned> flags;
        std::vector<unsigned> ids;
        for (unsigned id = 0; id < 2; ++id) {
            if (passes[id].empty)
                continue;
            expressions.push_back(passes[id].expression.c_str());
            // Without flags Hyperscan reports overlapping matches too, but gives no start offset,
            // hence the subtraction in OnMatch.
            flags.push_back(0);
            ids.push_back(id);
        }
        if (expressions.empty() || hs_valid_platform() != HS_SUCCESS)
            return;
        hs_compile_error_t* error = nullptr;
        if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned>(expressions.size()),
                             HS_MODE_BLOCK, nullptr, &database, &error) != HS_SUCCESS) {
            hs_free_compile_error(error);
            database = nullptr;
            return;
        }
        // A scan needs scratch space, so without it the database goes too and Find has one pointer
        // to test.
        if (hs_alloc_scratch(database, &scratch) != HS_SUCCESS) {
            hs_free_database(database);
            database = nullptr;
            scratch = nullptr;
        }
    }

    static int OnMatch(unsigned id, unsigned long long /*from*/, unsigned long long to, unsigned /*flags*/,
                       void* context)
    {
        auto* engine = static_cast<Engine*>(context);
        // The start is the end minus the fixed length: a 4-byte match ending at 14 starts at 10.
        // Returning 0 lets the scan go on.
        engine->starts[id]->push_back(static_cast<std::uint32_t>(to - engine->passes[id].bytes));
        return 0;
    }
};

// A pass the text mode leaves out keeps its default, empty. With both empty the matcher is invalid
// and Find returns at once.
CFindMatcher::CFindMatcher(const CFindPattern& pattern) : m_engine(std::make_unique<Engine>())
{
    if (pattern.textMode != kTextUnicode)
        m_engine->passes[0] = AsciiPass(pattern.ascii, pattern.ignoreCase);
    if (pattern.textMode != kTextAscii)
        m_engine->passes[1] = UnicodePass(pattern.unicode, pattern.ignoreCase);
    m_asciiBytes = m_engine->passes[0].empty ? 0 : m_engine->passes[0].bytes;
    m_unicodeBytes = m_engine->passes[1].empty ? 0 : m_engine->passes[1].bytes;
    m_valid = m_asciiBytes != 0 || m_unicodeBytes != 0;
    if (m_valid)
        m_engine->Compile();
}

CFindMatcher::~CFindMatcher() = default;

// Appends offsets relative to `data` and keeps what the lists already hold. Scratch space and list
// pointers belong to the engine, so one matcher must not run two calls at once.
void CFindMatcher::Find(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& asciiStarts,
                        std::vector<std::uint32_t>& unicodeStarts)
{
    if (!m_valid || data.empty())
        return;
    Engine& engine = *m_engine;
    std::vector<std::uint32_t>* lists[2] = {&asciiStarts, &unicodeStarts};
    if (engine.database) {
        const std::size_t firstAscii = asciiStarts.size();
        const std::size_t firstUnicode = unicodeStarts.size();
        engine.starts[0] = &asciiStarts;
        engine.starts[1] = &unicodeStarts;
        hs_scan(engine.database, reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()), 0,
                engine.scratch, &Engine::OnMatch, &engine);
        // Matches come by end offset; with fixed lengths that is start order, kept sorted anyway.
        std::sort(asciiStarts.begin() + static_cast<std::ptrdiff_t>(firstAscii), asciiStarts.end());
        std::sort(unicodeStarts.begin() + static_cast<std::ptrdiff_t>(firstUnicode), unicodeStarts.end());
        return;
    }
    for (int id = 0; id < 2; ++id) {
        const CPassPattern& pass = engine.passes[id];
        if (pass.empty || pass.bytes > data.size())
            continue;
        // In 10 bytes a 4-byte pattern is tried at offsets 0 to 6; stepping by one byte also finds
        // overlapping matches.
        for (std::size_t p = 0; p + pass.bytes <= data.size(); ++p) {
            if (MatchesAt(pass, data.data() + p))
                lists[id]->push_back(static_cast<std::uint32_t>(p));
        }
    }
}

