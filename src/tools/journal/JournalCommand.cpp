/*
 * Implements the history and undo commands and the journalled write that undo goes through.
 * History selects records, from the whole journal or by drive identity, and prints a line for
 * each. Undo finds one record, builds from it a write request for the earlier contents, asks
 * unless told not to, and passes the request to WriteJournalled; the stage that comes back decides
 * between a success line and ComplainRefused. Both commands return 0 or 2.
 */
#include "tools/journal/JournalCommand.h"

#include "base/CannotOpen.h"
#include "base/Console.h"
#include "base/DeviceLog.h"
#include "base/EventLog.h"
#include "platform/DriveIdentity.h"
#include "platform/JournalledWrite.h"
#include "platform/Terminal.h"
#include "platform/UserName.h"
#include "tools/DriveArgument.h"
#include "tools/ToolsLog.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

// UndoCommand returns 0 only when the sector was written back; a declined question ends with 2
// like a failure, so a script can rely on 0.
constexpr int kExitSuccess = 0;
constexpr int kExitError = 2;

// The first "--" ends the options, and a later one is an operand. "--yes" is an option only where
// the caller passes `yes`; for --history it is an ordinary operand. Unknown options are operands
// too, so an ID followed by "--force" ends in the usage message through the operand count.
std::vector<std::string> Operands(const std::vector<std::string>& arguments, bool* yes = nullptr)
{
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else if (!optionsEnded && yes && argument == "--yes")
            *yes = true;
        else
            operands.push_back(argument);
    }
    return operands;
}

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// Why the undo of `record` did not happen, on standard error.
void ComplainRefused(const CJournalRecord& record, const CSectorWriteResult& result)
{
    const QString sector = QString::number(record.sector);
    const QString path = Text(record.path);
    switch (result.stage) {
    // The sector no longer holds what the recorded write left there; restoring would discard
    // whatever was written since.
    case WriteStage::SectorChanged:
        Console::Complain(QStringLiteral("sector %1 of %2 now holds SHA-256 %3, not %4 that %5 wrote: nothing restored")
                              .arg(sector, path, Text(result.shaNow), Text(record.shaAfter), Text(record.id)),
                          QStringLiteral("le secteur %1 de %2 contient maintenant SHA-256 %3, et non %4 écrit par %5 : "
                                         "rien n'a été restauré")
                              .arg(sector, path, Text(result.shaNow), Text(record.shaAfter), Text(record.id)));
        break;
    // A device path can name another drive after a reconnection, so the identity decides and not
    // the path.
    case WriteStage::WrongDrive:
        Console::Complain(QStringLiteral("%1 is no longer the drive that %2 wrote to (%3, now %4): nothing restored")
                              .arg(path, Text(record.id), Text(record.identity), Text(result.identity)),
                          QStringLiteral("%1 n'est plus le disque où %2 a écrit (%3, maintenant %4) : rien n'a été restauré")
                              .arg(path, Text(record.id), Text(record.identity), Text(result.identity)));
        break;
    case WriteStage::NoIdentity:
    case WriteStage::OpenFailed:
        LogDeviceFailure(lcTools, OpenFailureLogText({record.path, record.firstByte, record.lengthBytes}, result.error));
        ComplainCannotOpen(record.path, result.error);
        break;
    case WriteStage::ReadFailed:
        Console::Complain(QStringLiteral("sector %1 of %2 cannot be read (%3): nothing restored")
                              .arg(sector, path, QString::fromLocal8Bit(std::strerror(result.error))),
                          QStringLiteral("le secteur %1 de %2 ne peut pas être lu (%3) : rien n'a été restauré")
                              .arg(sector, path, QString::fromLocal8Bit(std::strerror(result.error))));
        break;
    case WriteStage::JournalFailed:
        Console::Complain(QStringLiteral("the undo journal cannot be written (%1): nothing restored")
                              .arg(QString::fromLocal8Bit(std::strerror(result.error))),
                          QStringLiteral("le journal d'annulation ne peut pas être écrit (%1) : rien n'a été restauré")
                              .arg(QString::fromLocal8Bit(std::strerror(result.error))));
        break;
    case WriteStage::WriteFailed:
        // The log text takes a byte position: sector 100 with 512-byte sectors is 51200. From this
        // stage on the messages name result.id, as the attempt has its own journal entry.
        LogDeviceFailure(lcTools, WriteFailureLogText({record.path, record.firstByte, record.lengthBytes},
                                                      {record.sector * record.sectorSize, record.sectorSize, 0,
                                                       result.error}));
        Console::Complain(QStringLiteral("writing sector %1 of %2 failed (%3); journalled as %4")
                              .arg(sector, path, QString::fromLocal8Bit(std::strerror(result.error)), Text(result.id)),
                          QStringLiteral("l'écriture du secteur %1 de %2 a échoué (%3) ; journalisée sous %4")
                              .arg(sector, path, QString::fromLocal8Bit(std::strerror(result.error)), Text(result.id)));
        break;
    case WriteStage::ReadBackDiffers:
        Console::Complain(QStringLiteral("sector %1 of %2: the sector read back differs from what was written; "
                                         "journalled as %3")
                              .arg(sector, path, Text(result.id)),
                          QStringLiteral("secteur %1 de %2 : le secteur relu diffère de ce qui a été écrit ; "
                                         "journalisé sous %3")
                              .arg(sector, path, Text(result.id)));
        break;
    // UndoCommand does not call this function for a completed write.
    case WriteStage::Written:
        break;
    }
}

}  // namespace

// Asks on the terminal; only "y", "yes", "o" and "oui" (any case) say yes.
bool AskOnTerminal(const QString& question)
{
    Console::Err(question + (Console::French() ? QStringLiteral(" [o/N] ") : QStringLiteral(" [y/N] ")));
    std::string answer;
    // End of input counts as no, and so does an empty line, which matches none of the words below.
    if (!std::getline(std::cin, answer))
        return false;
    const QString word = Text(answer).trimmed().toLower();
    return word == QLatin1String("y") || word == QLatin1String("yes") || word == QLatin1String("o") ||
           word == QLatin1String("oui");
}

CSectorWriteResult WriteJournalled(CUndoJournal& journal, const CSectorWriteRequest& request)
{
    // WriteSector gets a function and not an open device, and learns of a failed opening by a null
    // result with the error number in `*error`. The request is captured by reference, so the
    // function must not outlive this call.
    const auto openForWriting = [&request](int* error) -> std::unique_ptr<CSectorSource> {
        COpenResult opened = CSectorDevice::Open(request.source, DeviceAccess::ReadWrite, AccessFallback::AskUdisks);
        if (!opened) {
            *error = opened.Error().errorNumber;
            return nullptr;
        }
        return std::move(*opened);
    };
    CSectorWriteResult result = WriteSector(journal, request, openForWriting, UserName::LoginName());
    // A sector that reads back differently has been written to all the same, so the system log
    // records it as well. The other stages are left to the caller's message.
    const bool reached = result.stage == WriteStage::Written || result.stage == WriteStage::ReadBackDiffers;
    if (reached) {
        CEventLog log(QCoreApplication::applicationName(), CEventLog::kAllTypes);
        // Only a warning: the write is done, and the result goes back unchanged.
        if (!log.ReportSectorWrite(Text(request.drive), request.source, request.sector, result.before, request.bytes))
            Console::Complain("the system log did not take the record of the write; the undo journal holds it",
                              "le journal du système n'a pas pris l'enregistrement de l'écriture ; le journal "
                              "d'annulation le garde");
    }
    return result;
}

int HistoryCommand(const std::vector<std::string>& arguments)
{
    const std::vector<std::string> operands = Operands(arguments);
    if (operands.size() > 1) {
        Console::Complain(QStringLiteral("usage: sectorix --history [DRIVE]"),
                          QStringLiteral("usage : sectorix --history [DISQUE]"));
        return kExitError;
    }
    const CUndoJournal journal(CUndoJournal::DefaultFolder());
    std::vector<CJournalRecord> records;
    if (operands.empty()) {
        records = journal.AllRecords();
    } else {
        const std::optional<CDriveArgument> drive = ResolveDriveArgument(operands[0]);
        if (!drive)
            return kExitError;
        // Records are matched by identity, so a drive that now has another path still shows its
        // history.
        const std::optional<std::string> identity = DriveIdentity::Of(drive->source);
        if (!identity) {
            // errno has to be read here, before another call can overwrite it.
            ComplainCannotOpen(drive->text, errno);
            return kExitError;
        }
        records = journal.RecordsOf(*identity);
    }
    std::string lines;
    // An estimate of 200 bytes a line, 10 records reserving 2000; it saves reallocations and does
    // not limit a line.
    lines.reserve(records.size() * 200);
    for (const CJournalRecord& record : records) {
        lines += JournalHistoryLine(record);
        lines += '\n';
    }
    // With no records this writes an empty text and the command still succeeds.
    Console::OutUtf8(lines);
    return kExitSuccess;
}

int UndoCommand(const std::vector<std::string>& arguments)
{
    bool yes = false;
    const std::vector<std::string> operands = Operands(arguments, &yes);
    if (operands.size() != 1) {
        Console::Complain(QStringLiteral("usage: sectorix --undo ID [--yes]"),
                          QStringLiteral("usage : sectorix --undo ID [--yes]"));
        return kExitError;
    }
    CUndoJournal journal(CUndoJournal::DefaultFolder());
    const std::optional<CJournalRecord> record = journal.Find(operands[0]);
    if (!record) {
        Console::Complain("the journal holds no write %1", "le journal ne contient aucune écriture %1",
                          Text(operands[0]));
        return kExitError;
    }
    // Checked before the question, so that the user is not asked about an undo that has no
    // contents to restore.
    const std::optional<CSectorWriteRequest> request = UndoRequest(journal, *record);
    if (!request) {
        Console::Complain("the journal does not hold what the sector held before %1: it cannot be undone",
                          "le journal ne garde pas ce que le secteur contenait avant %1 : elle ne peut pas être annulée",
                          Text(record->id));
        return kExitError;
    }
    if (!yes) {
        // The answer is read from standard input, descriptor 0. A pipe or file there must not
        // answer by accident, so without a terminal --yes is required.
        if (!Terminal::IsTerminal(0)) {
            Console::Complain("--undo asks first on a terminal; elsewhere it needs --yes",
                              "--undo demande d'abord sur un terminal ; ailleurs il faut --yes");
            return kExitError;
        }
        const QString sector = QString::number(record->sector);
        const QString question =
            Console::French()
                ? QStringLiteral("Remettre le secteur %1 de %2 comme il était avant %3 ?").arg(sector, Text(record->path),
                                                                                             Text(record->id))
                : QStringLiteral("Put sector %1 of %2 back as it was before %3?").arg(sector, Text(record->path),
                                                                                     Text(record->id));
        if (!AskOnTerminal(question))
            return kExitError;
    }
    // The undo is itself a journalled write with its own ID, so the journal keeps it beside the
    // original.
    const CSectorWriteResult result = WriteJournalled(journal, *request);
    // ReadBackDiffers also counts as a failure here, although the sector has been written.
    if (result.stage != WriteStage::Written) {
        ComplainRefused(*record, result);
        return kExitError;
    }
    // The first ID is the write that was undone, the second the write that undid it.
    Console::Out(QStringLiteral("%1 undone: %2\n").arg(Text(record->id), Text(result.id)));
    return kExitSuccess;
}
