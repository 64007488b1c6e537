/*
 * Runs the --repair command: it reads the drive, plans the sectors to write for one kind of
 * structure, shows the plan, asks, and writes. Repair holds the whole sequence and gives the exit
 * code. PlanText words the plan, and WritePlan carries it out through a writer passed in, here one
 * that goes through the undo journal. Reading and writing are kept apart: the plan holds all the
 * bytes to write, so the device is closed before the first write. The ids of finished writes are
 * reported even when a later one fails.
 */
#include "tools/structure/RepairCommand.h"

#include "base/Console.h"
#include "base/DeviceLog.h"
#include "base/Resources.h"
#include "platform/Terminal.h"
#include "tools/DriveArgument.h"
#include "tools/journal/JournalCommand.h"
#include "tools/structure/StructureCommand.h"
#include "tools/structure/StructureExplain.h"
#include "tools/ToolsLog.h"

#include <QStringList>
#include <cstring>

namespace RepairCommand {
namespace {

// Nothing to write gives 1. Code 2 covers wrong arguments, a refused plan, a "no" to the question
// and a failed write.
constexpr int kExitRepaired = 0;
constexpr int kExitNothing = 1;
constexpr int kExitError = 2;

constexpr unsigned kTextPlanHead = 7040;
constexpr unsigned kTextPlanLine = 7041;
constexpr unsigned kTextQuestion = 7042;
constexpr unsigned kTextWritten = 7043;
constexpr unsigned kTextNothing = 7044;
constexpr unsigned kTextNotAKind = 7045;
constexpr unsigned kTextRefused = 7046;
constexpr unsigned kTextNeedsYes = 7047;
constexpr unsigned kTextLeftAlone = 7048;
constexpr unsigned kTextStopped = 7049;
constexpr unsigned kTextNone = 7050;
constexpr unsigned kTextAlreadyHeld = 7051;

QString Text(unsigned id)
{
    return CResources::String(id);
}

// Why a write did not succeed, in a few words (the system's for a failed step).
QString Reason(const CSectorWriteResult& result)
{
    // Zero means that no system call set an error, so the name of the stage reached is all there
    // is to say.
    if (result.error != 0)
        return QString::fromLocal8Bit(std::strerror(result.error));
    return QString::fromLatin1(WriteStageName(result.stage));
}

}  // namespace

QString PlanText(const Structure::CRepairPlan& plan, const std::string& kind, const QString& drive)
{
    // Heading first, then one line per write in the order WritePlan follows, so the user sees the
    // sequence that will happen.
    QString text = Text(kTextPlanHead).arg(QString::fromStdString(kind), drive).arg(plan.writes.size()) + '\n';
    for (const Structure::CRepairWrite& write : plan.writes)
        text += Text(kTextPlanLine).arg(write.sector).arg(write.what) + '\n';
    return text;
}

// Writes in plan order and stops at the first failure, leaving later sectors untouched. `written`
// then holds the sectors done before it, each with the id its write returned, and `failed` stays
// unset when all succeeded.
CRepairOutcome WritePlan(const Structure::CRepairPlan& plan, const CDriveSource& source, const std::string& drive,
                         std::uint32_t sectorSize, const SectorWriter& write)
{
    CRepairOutcome outcome;
    for (const Structure::CRepairWrite& planned : plan.writes) {
        CSectorWriteRequest request;
        request.source = source;
        request.drive = drive;
        request.sector = planned.sector;
        request.sectorSize = sectorSize;
        request.bytes = planned.bytes;
        CSectorWriteResult result = write(request);
        // Any stage but Written counts as a failure, even when the result carries no error number.
        if (result.stage != WriteStage::Written) {
            outcome.failedSector = planned.sector;
            outcome.failed = std::move(result);
            return outcome;
        }
        outcome.written.emplace_back(planned.sector, result.id);
    }
    return outcome;
}

int Repair(const std::vector<std::string>& arguments)
{
    bool yes = false;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // After "--" everything is an operand, even a text that looks like an option. A second
        // "--" is an operand too.
        if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else if (!optionsEnded && argument == "--yes")
            yes = true;
        else
            operands.push_back(argument);
    }
    if (operands.size() != 2) {
        Console::Complain(QStringLiteral("usage: sectorix --repair DRIVE STRUCTURE [--yes]"),
                          QStringLiteral("usage : sectorix --repair DISQUE STRUCTURE [--yes]"));
        return kExitError;
    }
    const std::string& kind = operands[1];
    // Checked before the drive is resolved or opened, so a mistyped kind costs no device access.
    if (!Structure::IsRepairKind(kind)) {
        Console::Complain(Text(kTextNotAKind).arg(QString::fromStdString(kind)));
        return kExitError;
    }
    const std::optional<CDriveArgument> drive = ResolveDriveArgument(operands[0]);
    if (!drive)
        return kExitError;
    std::unique_ptr<CSectorDevice> device = OpenDriveArgument(*drive);
    if (!device)
        return kExitError;
    // Taken now, as the device is gone by the time the writes need it.
    const std::uint32_t sectorSize = device->LogicalBlockSize();
    const QString driveName = QString::fromStdString(drive->text);

    // Declared outside the block because it outlives the reader. The block ends the reader's life
    // before the device it works on is released.
    Structure::CRepairPlan plan;
    {
        Structure::CStructureReader reader(*device, StructureCommand::FactsOfDrive(*drive, *device));
        reader.LogFailuresAs(drive->source, lcTools);
        const std::vector<Structure::CFinding> findings = StructureExplain::Check(reader);
        plan = Structure::PlanRepair(reader, findings, kind);
    }
    device.reset();  // the writes open the drive each for themselves

    // Said before any of the exits below, so the user learns what was left alone whether or not
    // the rest can be written.
    for (const QString& left : plan.leftAlone)
        Console::Complain(Text(kTextLeftAlone).arg(left));
    if (!plan.refused.isEmpty()) {
        Console::Complain(Text(kTextRefused).arg(plan.refused));
        return kExitError;
    }
    if (plan.writes.empty()) {
        // Damage that was found but left alone is an error, not "nothing to do", so a script can
        // tell the two apart by 2 and 1.
        if (!plan.leftAlone.empty())
            return kExitError;
        Console::Complain(plan.repaired.empty() ? Text(kTextNothing).arg(QString::fromStdString(kind), driveName)
                                                : Text(kTextAlreadyHeld));
        return kExitNothing;
    }

    // Shown with --yes as well, so the output records what was about to be written.
    Console::Out(PlanText(plan, kind, driveName));
    if (!yes) {
        // With standard input redirected nobody can answer, so --yes is required instead of
        // waiting for a reply.
        if (!Terminal::IsTerminal(0)) {
            Console::Complain(Text(kTextNeedsYes));
            return kExitError;
        }
        if (!AskOnTerminal(Text(kTextQuestion).arg(plan.writes.size()).arg(driveName)))
            return kExitError;
    }

    // One journal serves all the writes of this run; the lambda below borrows it and is used
    // within WritePlan alone.
    CUndoJournal journal(CUndoJournal::DefaultFolder());
    const CRepairOutcome outcome =
        WritePlan(plan, drive->source, drive->text, sectorSize,
                  [&journal](const CSectorWriteRequest& request) { return WriteJournalled(journal, request); });
    QStringList ids;
    // Comes before the failure check: sectors already written stay written, and the user needs
    // their ids.
    for (const auto& [sector, id] : outcome.written) {
        Console::Out(Text(kTextWritten).arg(sector).arg(QString::fromStdString(id)) + '\n');
        ids << QString::fromStdString(id);
    }
    if (outcome.failed) {
        // The device log gets failures to open or identify the drive; other stages are told on the
        // console alone.
        if (outcome.failed->stage == WriteStage::OpenFailed || outcome.failed->stage == WriteStage::NoIdentity)
            LogDeviceFailure(lcTools, OpenFailureLogText(drive->source, outcome.failed->error));
        // Names the sector where it stopped, the reason and the ids of the writes already done, or
        // the text for none when the first one failed.
        Console::Complain(Text(kTextStopped)
                              .arg(outcome.failedSector)
                              .arg(Reason(*outcome.failed))
                              .arg(ids.isEmpty() ? Text(kTextNone) : ids.join(QStringLiteral(" "))));
        return kExitError;
    }
    return kExitRepaired;
}

}  // namespace RepairCommand
