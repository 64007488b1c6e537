/*
 * Searches a drive from the command line for a text, a byte pattern or NTFS records. Parse fills
 * CFindArguments; FindCommand turns them into a CFindPattern, opens the drive, works out the
 * sector range and runs FindScan, whose callbacks print hits and progress. Arguments and pattern
 * are checked before the drive is opened, so a typing error costs no device access. Hits go to
 * Console::Out, while messages, progress and totals go elsewhere, so the hits can be piped. The
 * exit code tells hits, no hits and errors apart.
 */
#include "tools/find/FindCommand.h"

#include "base/Console.h"
#include "base/ExtString.h"
#include "platform/CodePage.h"
#include "platform/SectorDevice.h"
#include "platform/Terminal.h"
#include "tools/DriveArgument.h"
#include "tools/find/FindScan.h"
#include "tools/find/FindSearch.h"
#include "tools/find/SearchPattern.h"

#include <QString>
#include <optional>

namespace {

// The same convention as grep, so scripts can tell "nothing found" from "could not search".
constexpr int kExitHits = 0;
constexpr int kExitNoHits = 1;
constexpr int kExitError = 2;

int Fail(const QString& english, const QString& french)
{
    Console::Complain(english, french);
    return kExitError;
}

// Once Parse succeeds, `drive` is set, and `pattern` is set exactly when searchType is
// kSearchData. FindCommand dereferences both on the strength of that.
struct CFindArguments
{
    std::optional<std::string> pattern;
    std::optional<std::string> drive;
    std::optional<std::string> encoding;  // by default ascii with --hex, both otherwise
    bool ignoreCase = false;
    bool hex = false;
    std::uint64_t from = 0;
    // +1 for "up", -1 for "down", 0 for "here".
    int direction = +1;
    // 0 unless --in is given; otherwise the number from RecordKind.
    std::uint8_t recordFilter = 0;
    std::uint8_t searchType = kSearchData;
};

// The numbers are those of NtfsRecordType: 1 for a file record, 2 for an index record.
std::optional<std::uint8_t> RecordKind(const std::string& word)
{
    if (word == "file")
        return 1;
    if (word == "index")
        return 2;
    return std::nullopt;
}

// Parses the arguments; an error message (English, French) when they do not make sense.
std::optional<std::pair<QString, QString>> Parse(const std::vector<std::string>& arguments, CFindArguments& parsed)
{
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty word and a lone "-" are positional. A pattern such as "-x" must follow "--", or
        // it is refused as an unknown option.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--ignore-case") {
            parsed.ignoreCase = true;
            continue;
        }
        if (argument == "--hex") {
            parsed.hex = true;
            continue;
        }
        const bool takesValue = argument == "--encoding" || argument == "--from" || argument == "--direction"
            || argument == "--in" || argument == "--records";
        if (!takesValue)
            return std::make_pair(QStringLiteral("--find: unknown option '%1'").arg(QString::fromStdString(argument)),
                                  QStringLiteral("--find : option inconnue « %1 »").arg(QString::fromStdString(argument)));
        if (i + 1 >= arguments.size())
            return std::make_pair(QStringLiteral("--find: %1 needs a value").arg(QString::fromStdString(argument)),
                                  QStringLiteral("--find : %1 attend une valeur").arg(QString::fromStdString(argument)));
        // Taken whatever it looks like: in "--from --hex" the second word is the value, and is
        // then refused as a number.
        const std::string value = arguments[++i];
        // Both texts are filled in by one arg() call, which replaces in a single pass. With
        // chained calls, a "%2" typed in the value would itself be replaced.
        const auto bad = std::make_pair(
            QStringLiteral("--find: bad value '%1' for %2").arg(QString::fromStdString(value), QString::fromStdString(argument)),
            QStringLiteral("--find : valeur « %1 » invalide pour %2").arg(QString::fromStdString(value), QString::fromStdString(argument)));
        if (argument == "--encoding") {
            if (value != "ascii" && value != "utf16" && value != "both")
                return bad;
            parsed.encoding = value;
        } else if (argument == "--from") {
            // Only the form of the number is judged here; whether the sector exists is checked
            // once the drive is open.
            const std::optional<std::uint64_t> sector = CExtString::ParseDecimal(value);
            if (!sector)
                return NumberArgumentError(value, "--from", "--from");
            parsed.from = *sector;
        } else if (argument == "--direction") {
            if (value == "up")
                parsed.direction = +1;
            else if (value == "down")
                parsed.direction = -1;
            else if (value == "here")
                parsed.direction = 0;
            else
                return bad;
        } else {
            // Both remaining options take the same two words. --in narrows a search to one kind of
            // record, whereas --records makes the records themselves the target and so drops
            // PATTERN.
            const std::optional<std::uint8_t> kind = RecordKind(value);
            if (!kind)
                return bad;
            (argument == "--in" ? parsed.recordFilter : parsed.searchType) = *kind;
        }
    }
    // Counted after the loop because --records may follow the positional words.
    const std::size_t wanted = parsed.searchType == kSearchData ? 2 : 1;
    if (positional.size() != wanted)
        return std::make_pair(
            QString::fromUtf8(parsed.searchType == kSearchData ? "--find: give PATTERN and DRIVE"
                                                               : "--find --records: give DRIVE only"),
            QString::fromUtf8(parsed.searchType == kSearchData ? "--find : donnez MOTIF et DISQUE"
                                                               : "--find --records : donnez seulement DISQUE"));
    if (wanted == 2)
        parsed.pattern = positional[0];
    // DRIVE is the last word in both forms, with or without a PATTERN before it.
    parsed.drive = positional.back();
    return std::nullopt;
}

// Why a --hex pattern is refused (English, French); nothing when it is whole.
std::optional<std::pair<QString, QString>> HexFault(HexPatternFault fault)
{
    switch (fault) {
    case HexPatternFault::None:
        return std::nullopt;
    case HexPatternFault::NotADigit:
        return std::make_pair(
            QStringLiteral("--find: a --hex pattern holds only the digits 0-9, A-F and spaces"),
            QStringLiteral("--find : un motif --hex ne contient que les chiffres 0-9, A-F et des espaces"));
    case HexPatternFault::Empty:
        return std::make_pair(QStringLiteral("--find: the --hex pattern holds no digit"),
                              QStringLiteral("--find : le motif --hex ne contient aucun chiffre"));
    case HexPatternFault::IncompleteGroup:
        return std::make_pair(
            QStringLiteral("--find: a --hex pattern takes 2 digits per byte, or 4 per 16-bit unit with "
                           "--encoding utf16 or both: a digit is missing"),
            QStringLiteral("--find : un motif --hex prend 2 chiffres par octet, ou 4 par unité de 16 bits avec "
                           "--encoding utf16 ou both : il manque un chiffre"));
    case HexPatternFault::TooLong:
        return std::make_pair(
            QStringLiteral("--find: a --hex pattern holds at most 30 bytes, or 30 16-bit units with "
                           "--encoding utf16 or both"),
            QStringLiteral("--find : un motif --hex compte au plus 30 octets, ou 30 unités de 16 bits avec "
                           "--encoding utf16 ou both"));
    }
    // Each case returns, so only a value without a case gets here.
    return std::nullopt;
}

}  // namespace

// Returns one of the three exit codes. Pattern faults, a missing drive and a start sector off the
// drive all leave before the scan begins.
int FindCommand(const std::vector<std::string>& arguments)
{
    CFindArguments parsed;
    if (const auto error = Parse(arguments, parsed))
        return Fail(error->first, error->second);

    CFindPattern pattern;
    pattern.searchType = parsed.searchType;
    pattern.recordFilter = parsed.recordFilter;
    pattern.ignoreCase = parsed.ignoreCase;
    // Hexadecimal digits are the bytes as typed unless an encoding with 16-bit units is asked for.
    const std::string encoding = parsed.encoding.value_or(parsed.hex ? "ascii" : "both");
    // Any encoding other than "ascii" and "utf16" means both here; Parse has let no fourth word
    // through.
    pattern.textMode = encoding == "ascii" ? kTextAscii : encoding == "utf16" ? kTextUnicode : kTextBoth;
    // A record search has no pattern, so the pattern bytes stay empty.
    if (parsed.searchType == kSearchData) {
        const std::optional<QString> decoded = PatternFromUtf8(*parsed.pattern);
        if (!decoded)
            return Fail(QStringLiteral("--find: the pattern is not valid UTF-8"),
                        QStringLiteral("--find : le motif n'est pas de l'UTF-8 valide"));
        const QString& text = *decoded;
        // The limit is in characters of text. Digits are exempt, since 30 bytes in hexadecimal
        // already take 60 of them; CheckHexPattern judges their length.
        if (!parsed.hex && text.size() > CSearchPatterns::kMaxLength)
            return Fail(QStringLiteral("--find: the pattern is longer than 30 characters"),
                        QStringLiteral("--find : le motif dépasse 30 caractères"));
        if (parsed.hex) {
            // The flag asks for 16-bit units. "4142" is two bytes with ascii, but one unit with
            // utf16 or both.
            if (const auto fault = HexFault(CheckHexPattern(text, pattern.textMode != kTextAscii)))
                return Fail(fault->first, fault->second);
        } else if (pattern.textMode == kTextAscii) {
            // Only 8-bit text is searched: a character the code page cannot write would be a '?'.
            for (const QChar c : text) {
                if (!CodePage::FromUnicode(c.unicode()))
                    return Fail(QStringLiteral("--find: '%1' has no 8-bit (Windows-1252) form: search it with "
                                               "--encoding utf16 or both").arg(c),
                                QStringLiteral("--find : « %1 » n'a pas de forme 8 bits (Windows-1252) : cherchez-le "
                                               "avec --encoding utf16 ou both").arg(c));
            }
        }
        // Uses the same unit flag as the check above; with a different one, digits could be
        // accepted in one grouping and converted in another.
        const CSearchPatterns patterns = parsed.hex ? CSearchPatterns::FromHex(text, pattern.textMode != kTextAscii)
                                                    : CSearchPatterns::FromText(text);
        // Both forms must hold something, even when textMode selects just one of them.
        if (patterns.asciiLength == 0 || patterns.unicodeLength == 0)
            return Fail(QStringLiteral("--find: empty or invalid pattern"),
                        QStringLiteral("--find : motif vide ou invalide"));
        // Only the leading part up to the stated length belongs to the pattern, so the rest of the
        // array is left out.
        pattern.ascii.assign(patterns.ascii.begin(), patterns.ascii.begin() + patterns.asciiLength);
        pattern.unicode.assign(patterns.unicode.begin(), patterns.unicode.begin() + patterns.unicodeLength);
    }

    const std::optional<CDriveArgument> drive = ResolveDriveArgument(*parsed.drive);
    if (!drive)
        return kExitError;
    COpenResult opened = OpenSearchDevice(drive->source, AccessFallback::AskUdisks);
    if (!opened) {
        ComplainCannotOpen(DriveSource::DisplayName(drive->source), opened.Error().errorNumber);
        return kExitError;
    }
    // Shared, because the reader passed to FindScan is made from it as well.
    const std::shared_ptr<CSectorDevice> device = std::move(*opened);
    const std::uint32_t bytesPerSector = device->LogicalBlockSize();
    // Rounds down, so an incomplete block at the end is not searched: 1000000 bytes in blocks of
    // 512 give 1953 sectors, and the last 64 bytes are left out.
    const std::uint64_t sectorCount = device->SizeBytes() / bytesPerSector;
    // Checked before FindRange, which takes the start sector and the count together.
    if (!SectorOnDrive(parsed.from, sectorCount, drive->text))
        return kExitError;
    const std::optional<CSectorRange> range = FindRange(parsed.direction, pattern.searchType, parsed.from, sectorCount);
    if (!range)
        return kExitError;

    // Descriptor 2 is standard error. Redirected to a file, it gets no progress, which would fill
    // the file with carriage returns.
    const bool showProgress = Terminal::IsTerminal(2);
    CFindCallbacks callbacks;
    // Prints one line per hit: sector, offset, kind. The offset carries the encoding in
    // kUnicodeHitBit, which is masked out of the number: sector 5 with kUnicodeHitBit | 16 prints
    // "5 16 utf16". In a record search the kind is "record" whatever that bit says.
    callbacks.hit = [&](const CFindHit& hit) {
        const char* encoding = pattern.searchType != kSearchData ? "record"
            : (hit.offset & kUnicodeHitBit) ? "utf16" : "ascii";
        Console::Out(QStringLiteral("%1 %2 %3\n").arg(hit.sector).arg(hit.offset & ~kUnicodeHitBit).arg(QLatin1String(encoding)));
        return true;
    };
    // The carriage return rewrites the same line, and the width of 3 keeps " 5 %" and "100 %"
    // equally long, so nothing of an earlier text remains.
    if (showProgress)
        callbacks.progress = [](std::uint64_t, unsigned percent) { Console::Err(QStringLiteral("\r%1 %").arg(percent, 3)); };
    const CFindScanResult result = FindScan(SearchReader(device), bytesPerSector, *range, pattern, callbacks);
    // Returns to the start of the line, so the next message overwrites the percentage.
    if (showProgress)
        Console::Err(QStringLiteral("\r"));
    if (result.unreadableSectors > 0)
        Console::Err((Console::French() ? QStringLiteral("%1 secteurs illisibles\n") : QStringLiteral("%1 unreadable sectors\n"))
                         .arg(result.unreadableSectors));
    Console::Err((Console::French() ? QStringLiteral("%1 occurrences\n") : QStringLiteral("%1 hits\n")).arg(result.hits));
    // A drive that could not be searched is an error, never "no hits".
    const QString name = QString::fromStdString(drive->text);
    // Compared with the whole range, so some unreadable sectors among readable ones are reported
    // above but do not make the search fail.
    if (result.unreadableSectors >= range->Count()) {
        Console::Complain((Console::French() ? QStringLiteral("aucun secteur de %1 n'a pu être lu")
                                             : QStringLiteral("no sector of %1 could be read"))
                              .arg(name));
        return kExitError;
    }
    // An incomplete search is an error even when it had hits; those have been printed by then.
    if (result.endOfDevice) {
        Console::Complain((Console::French()
                               ? QStringLiteral("la recherche dans %1 s'est arrêtée au secteur %2 : le disque a "
                                                "disparu ou rétréci")
                               : QStringLiteral("the search of %1 stopped at sector %2: the drive went away or "
                                                "shrank"))
                              .arg(name)
                              .arg(result.lastSector));
        return kExitError;
    }
    return result.hits > 0 ? kExitHits : kExitNoHits;
}
