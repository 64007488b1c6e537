/*
 * Decodes on-disk structures for two commands, one checking whole drives and one explaining a
 * single sector. The check attaches its paths, takes one snapshot of the drive map, turns the
 * paths into position numbers and runs a structure reader over each drive. Explaining opens one
 * drive and sector, works out the drive's facts and prints the decoded fields as lines or JSON.
 * Formatting functions only return strings; the two commands write them out and choose the exit
 * status. Attaching has to come before the snapshot or lookup, because positions are searched in
 * the map as it stands then.
 */
#include "tools/structure/StructureCommand.h"

#include "base/Console.h"
#include "base/DeviceLog.h"
#include "disk/DiskTexts.h"
#include "disk/DriveCheck.h"
#include "disk/DriveExamination.h"
#include "tools/DriveArgument.h"
#include "tools/structure/StructureExplain.h"
#include "tools/ToolsLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>

namespace StructureCommand {

namespace {

// The two meanings of 1 never meet: the check returns kExitFindings, the explaining command
// kExitNothing.
constexpr int kExitClean = 0;
constexpr int kExitFindings = 1;
constexpr int kExitNothing = 1;
constexpr int kExitError = 2;

// One number covers both kinds of drive: physical positions come first and letters follow. With 10
// physical positions, 3 is physical drive 3 and 12 is letter index 2. An empty result reaches
// CheckDrive, which reports it as ENODEV.
std::optional<CDriveSource> SourceOf(const CDriveSnapshot& snapshot, int position)
{
    if (position < CDriveMap::kPhysicalPositions)
        return snapshot.PhysicalSource(position);
    return snapshot.LogicalSource(position - CDriveMap::kPhysicalPositions);
}

// Physical positions below kFirstHardDisk are floppies and give false, as do letter positions.
// FactsOfDrive passes the answer on as its whole-disk flag.
bool IsHardDisk(int position)
{
    return position >= CDriveMap::kFirstHardDisk && position < CDriveMap::kPhysicalPositions;
}

QString DriveName(const CDriveSnapshot& snapshot, int position)
{
    if (position < CDriveMap::kPhysicalPositions)
        return QString::fromStdString(snapshot.PhysicalDisplayPath(position));
    // The short name comes without its colon, so the colon is added here to give "C:".
    return DiskTexts::LogicalShortName(position - CDriveMap::kPhysicalPositions) + QLatin1Char(':');
}

// The letters on the hard disk at `position`.
std::vector<int> LettersOn(const CDriveSnapshot& snapshot, int position)
{
    // A letter belongs to the disk when both report the same device string. LetterGiven is asked
    // first, so letters not in use are never compared. The result holds positions, not letter
    // indexes, ready for the list in PositionsToCheck.
    std::vector<int> letters;
    const std::string device = snapshot.PhysicalDevice(position);
    for (int letter = 0; letter < CDriveMap::kLogicalPositions; ++letter)
        if (snapshot.LetterGiven(letter) && snapshot.LogicalDevice(letter) == device)
            letters.push_back(CDriveMap::kPhysicalPositions + letter);
    return letters;
}

// Splits the words into operands and, when `options` is given, words that start with "--". Without
// `options` such words stay operands, so the check takes "--json" as a path. With it, "--json --
// --x" gives the option "--json" and the operand "--x".
std::vector<std::string> Operands(const std::vector<std::string>& arguments, std::vector<std::string>* options = nullptr)
{
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // This test has to come first: "--" also starts with "--" and would otherwise be collected
        // as an option. Only the first one is dropped; a later "--" is an operand.
        if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else if (!optionsEnded && options && argument.starts_with("--"))
            options->push_back(argument);
        else
            operands.push_back(argument);
    }
    return operands;
}

}  // namespace

std::unique_ptr<CSectorSource> OpenForReading(const CDriveSource& source, int* error)
{
    COpenResult opened = CSectorDevice::Open(source, DeviceAccess::Read, AccessFallback::AskUdisks);
    if (!opened) {
        // The failure goes to the log here; telling the user is left to the caller. `*error` is
        // written only on failure, so a caller has to give it a starting value.
        LogDeviceFailure(lcTools, OpenFailureLogText(source, opened.Error().errorNumber));
        if (error)
            *error = opened.Error().errorNumber;
        return nullptr;
    }
    return std::move(*opened);
}

std::vector<int> PositionsToCheck(const CDriveSnapshot& snapshot, const std::vector<std::string>& paths,
                                  std::vector<std::string>& unplaced)
{
    std::vector<int> positions;
    // Keeps the order in which drives were first named and drops repeats: naming a disk and then a
    // letter on it checks that letter once.
    const auto add = [&](int position) {
        if (std::find(positions.begin(), positions.end(), position) == positions.end())
            positions.push_back(position);
    };
    if (paths.empty()) {
        // Floppies are checked as their letters: the same bytes.
        for (int position = CDriveMap::kFirstHardDisk; position < CDriveMap::kPhysicalPositions; ++position)
            if (DriveExamination::ExaminePhysical(snapshot, position).present)
                add(position);
        for (int letter = 0; letter < CDriveMap::kLogicalPositions; ++letter)
            if (DriveExamination::ExamineLogical(snapshot, letter).present)
                add(CDriveMap::kPhysicalPositions + letter);
        return positions;
    }
    for (const std::string& path : paths) {
        // A path without a position does not stop the others; the caller reports the collected
        // ones afterwards.
        const std::optional<int> position = snapshot.PositionOf(path);
        if (!position) {
            unplaced.push_back(path);
            continue;
        }
        // Position numbers past the physical ones are 10 + the letter, as here.
        if (IsHardDisk(*position)) {
            add(*position);
            for (int letter : LettersOn(snapshot, *position))
                add(letter);
        } else if (*position < CDriveMap::kPhysicalPositions) {
            // A floppy position is not added itself; its letters stand for it, as they do when no
            // paths are given.
            for (int letter : LettersOn(snapshot, *position))
                add(letter);
        } else {
            add(*position);
        }
    }
    return positions;
}

CDriveCheck CheckDrive(const CDriveSnapshot& snapshot, int position, const SourceOpener& open)
{
    CDriveCheck check;
    check.drive = DriveName(snapshot, position);
    const std::optional<CDriveSource> source = SourceOf(snapshot, position);
    std::optional<Structure::CDriveFacts> facts = DriveCheck::FactsOf(snapshot, position);
    // Both the source and the facts can be absent for a position. ENODEV makes the result an
    // error, so it cannot be mistaken for a drive without findings.
    if (!source || !facts) {
        check.error = ENODEV;
        return check;
    }
    facts->wholeTables = true;  // a check asked for compares the FAT copies too
    const std::unique_ptr<CSectorSource> device = open(*source, &check.error);
    if (!device) {
        // An opener may return null without setting an error. CheckCommand recognises a failed
        // drive only by a non-zero error, so EIO is filled in.
        if (check.error == 0)
            check.error = EIO;
        return check;
    }
    Structure::CStructureReader reader(*device, *facts);
    reader.LogFailuresAs(*source, lcTools);
    check.findings = StructureExplain::Check(reader);
    // Taken after the check, because the check does the reading. Unreadable sectors leave `error`
    // at 0, so the findings made from the other sectors are still printed.
    check.unreadable = reader.Failures();
    return check;
}

QString CheckLines(const CDriveCheck& check)
{
    QString text;
    // Each line passes through EscapeControls before its newline is added, so the line's own
    // ending is left as it is. No findings give an empty string.
    for (const Structure::CFinding& finding : check.findings)
        text += DiskTexts::EscapeControls(QStringLiteral("%1 %2 %3 %4")
                                              .arg(check.drive, QString::fromStdString(finding.structure))
                                              .arg(finding.sector)
                                              .arg(finding.text)) +
                QLatin1Char('\n');
    return text;
}

QString ExplainText(const Structure::CDecoded& decoded)
{
    QString text;
    for (const Structure::CField& field : decoded.fields) {
        // The offset is upper-cased before "0x" goes in front and padded to four digits: 510
        // becomes 0x01FE. Longer offsets are not cut.
        QString line = QStringLiteral("0x%1 %2 %3 %4")
                           .arg(QString::number(field.offset, 16).toUpper().rightJustified(4, QLatin1Char('0')))
                           .arg(field.length)
                           .arg(QString::fromStdString(field.name), field.value);
        // A value that already reads as the link's decimal number needs no arrow. The value "63"
        // with link 63 prints nothing more, while "0x3F" gets " -> 63".
        if (field.link && field.value != QString::number(*field.link))
            line += QStringLiteral(" -> %1").arg(*field.link);
        text += DiskTexts::EscapeControls(line) + QLatin1Char('\n');
    }
    if (!decoded.findings.empty())
        text += QLatin1Char('\n');
    for (const Structure::CFinding& finding : decoded.findings)
        text += DiskTexts::EscapeControls(QStringLiteral("%1 %2 %3")
                                              .arg(QString::fromStdString(finding.structure))
                                              .arg(finding.sector)
                                              .arg(finding.text)) +
                QLatin1Char('\n');
    return text;
}

QString ExplainJson(const Structure::CDecoded& decoded)
{
    QJsonArray fields;
    for (const Structure::CField& field : decoded.fields) {
        QJsonObject object{{QStringLiteral("offset"), qint64{field.offset}},
                           {QStringLiteral("length"), qint64{field.length}},
                           {QStringLiteral("name"), QString::fromStdString(field.name)},
                           {QStringLiteral("value"), field.value}};
        // The raw bytes are added only when the field lies wholly inside the decoded bytes.
        // Testing the offset first keeps the subtraction from wrapping, and no sum of offset and
        // length is formed. With 512 bytes, offset 510 and length 2 fit; length 4 does not, and
        // the key is left out.
        if (field.offset <= decoded.bytes.size() && decoded.bytes.size() - field.offset >= field.length)
            object.insert(QStringLiteral("bytes"),
                          QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(decoded.bytes.data()) + field.offset,
                                                         field.length)
                                                  .toHex()));
        // Optional keys are absent rather than null, so a script has to test for them. Unlike the
        // text form, the link is given even when the value already says it.
        if (field.link)
            object.insert(QStringLiteral("link"), static_cast<qint64>(*field.link));
        fields.append(object);
    }
    QJsonArray findings;
    for (const Structure::CFinding& finding : decoded.findings) {
        QJsonObject object{{QStringLiteral("structure"), QString::fromStdString(finding.structure)},
                           {QStringLiteral("sector"), static_cast<qint64>(finding.sector)},
                           {QStringLiteral("text"), finding.text}};
        if (finding.goodCopy)
            object.insert(QStringLiteral("goodCopy"), static_cast<qint64>(*finding.goodCopy));
        findings.append(object);
    }
    const QJsonObject object{{QStringLiteral("structure"), QString::fromStdString(decoded.id)},
                             {QStringLiteral("title"), decoded.title},
                             {QStringLiteral("firstSector"), static_cast<qint64>(decoded.firstSector)},
                             {QStringLiteral("fields"), fields},
                             {QStringLiteral("findings"), findings}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

Structure::CDriveFacts FactsOfDrive(const CDriveArgument& drive, const CSectorDevice& device)
{
    // Where the drive lies in the map says whether it is a whole disk and which volumes it
    // holds; a path is attached for that, as the window would attach it.
    std::optional<int> position = drive.position;
    // Attaching changes the current map, so the position is looked up in the map only afterwards.
    // If there is still none, the drive is treated as not being a whole disk.
    if (!position) {
        CDriveMap::Attach({drive.text});
        position = CDriveMap::Current()->PositionOf(drive.text);
    }
    // The size is passed in whole logical blocks: 1,000,000 bytes at 512 make 1953, and the
    // remainder is dropped. The block size must not be zero.
    return DriveCheck::FactsOfSource(*CDriveMap::Current(), drive.source, device.LogicalBlockSize(),
                                     device.SizeBytes() / device.LogicalBlockSize(), position && IsHardDisk(*position));
}

int CheckCommand(const std::vector<std::string>& arguments)
{
    const std::vector<std::string> paths = Operands(arguments);
    bool failed = false;
    for (const std::string& failure : CDriveMap::Attach(paths)) {
        Console::Complain(QString::fromStdString(failure));
        failed = true;
    }
    // One snapshot serves the whole run, so the position numbers keep their meaning while the
    // drives are read.
    const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot();
    std::vector<std::string> unplaced;
    const std::vector<int> positions = PositionsToCheck(*snapshot, paths, unplaced);
    for (const std::string& path : unplaced) {
        Console::Complain("%1: no drive position", "%1 : aucune place de disque", QString::fromStdString(path));
        failed = true;
    }
    bool found = false;
    for (const int position : positions) {
        const CDriveCheck check = CheckDrive(*snapshot, position, OpenForReading);
        // A drive that could not be opened prints no lines, and the loop goes on with the next
        // one.
        if (check.error != 0) {
            ComplainCannotOpen(check.drive.toStdString(), check.error);
            failed = true;
            continue;
        }
        Console::Out(CheckLines(check));
        found = found || !check.findings.empty();
        // Read failures are reported after the drive's findings and turn the final status into an
        // error, even though those findings were printed.
        for (const Structure::CReadFailure& failure : check.unreadable) {
            const QString reason = QString::fromLocal8Bit(std::strerror(failure.error));
            Console::Complain(QStringLiteral("%1: sector %2 cannot be read: %3").arg(check.drive).arg(failure.sector).arg(reason),
                              QStringLiteral("%1 : secteur %2 illisible : %3").arg(check.drive).arg(failure.sector).arg(reason));
            failed = true;
        }
    }
    // Failure outranks findings: one drive with findings and another that cannot be opened give 2,
    // findings alone give 1.
    return failed ? kExitError : (found ? kExitFindings : kExitClean);
}

int ExplainCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> options;
    const std::vector<std::string> operands = Operands(arguments, &options);
    const bool json = std::find(options.begin(), options.end(), "--json") != options.end();
    // "--json" may be repeated; another word starting with "--" leads to the usage text.
    const bool unknownOption =
        std::any_of(options.begin(), options.end(), [](const std::string& option) { return option != "--json"; });
    if (operands.size() != 2 || unknownOption) {
        Console::Complain(QStringLiteral("usage: sectorix --explain DRIVE SECTOR [--json]"),
                          QStringLiteral("usage : sectorix --explain DISQUE SECTEUR [--json]"));
        return kExitError;
    }
    std::optional<CDriveSector> opened = OpenDriveSector(operands[0], operands[1]);
    if (!opened)
        return kExitError;
    const std::optional<CDriveArgument> drive = std::move(opened->drive);
    const std::unique_ptr<CSectorDevice> device = std::move(opened->device);
    const std::optional<std::uint64_t> sector = opened->sector;

    Structure::CStructureReader reader(*device, FactsOfDrive(*drive, *device));
    reader.LogFailuresAs(drive->source, lcTools);
    const std::optional<Structure::CDecoded> decoded = StructureExplain::Explain(reader, *sector);
    if (!decoded) {
        // Nothing decoded has two causes. A recorded read failure means the sector's content is
        // unknown, which is an error; without one, the sector was read and no module recognised
        // it. Only the first failure is shown.
        if (!reader.Failures().empty()) {
            const Structure::CReadFailure& failure = reader.Failures().front();
            Console::Complain(QStringLiteral("sector %1 cannot be read: %2")
                                  .arg(failure.sector)
                                  .arg(QString::fromLocal8Bit(std::strerror(failure.error))),
                              QStringLiteral("secteur %1 illisible : %2")
                                  .arg(failure.sector)
                                  .arg(QString::fromLocal8Bit(std::strerror(failure.error))));
            return kExitError;
        }
        Console::Complain(QStringLiteral("sector %1 holds no structure that Sectorix knows").arg(*sector),
                          QStringLiteral("le secteur %1 ne contient aucune structure connue de Sectorix").arg(*sector));
        return kExitNothing;
    }
    Console::Out(json ? ExplainJson(*decoded) : ExplainText(*decoded));
    return kExitClean;
}

}  // namespace StructureCommand
