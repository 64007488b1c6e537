/*
 * Reads the command line, fills the drive map, reads one sector and prints it as a hex dump into a
 * PDF file. The order matters: the extra paths are attached first, then the drive word is resolved
 * and, if it is a path with no position yet, attached too, and then the position is looked up. The
 * sector goes into a local buffer shown by a hex edit control, which PrintSectorDump lays out page
 * by page. Failures up to the read return the error code before the output file is touched.
 */
#include "tools/print/PrintDumpCommand.h"

#include "base/Console.h"
#include "base/DeviceLog.h"
#include "base/DialogTemplate.h"
#include "base/ExtString.h"
#include "disk/DiskReport.h"
#include "disk/DiskSet.h"
#include "platform/DriveMap.h"
#include "platform/SectorDevice.h"
#include "platform/UserName.h"
#include "tools/DriveArgument.h"
#include "tools/print/PdfOutput.h"
#include "tools/print/PrintEdt.h"
#include "tools/ToolsLog.h"
#include "view/HexEdit.h"
#include "view/SectorPosition.h"

#include <QCoreApplication>
#include <QFont>
#include <QPrinter>
#include <QWidget>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr int kExitPrinted = 0;
constexpr int kExitError = 2;
constexpr int kBytesPerLine = 16;
// The messages for --copies spell this bound out in both languages, so a new value has to be
// changed there as well.
constexpr int kMaxCopies = 9999;

// Returns the error code so that a caller can report and leave in one return statement.
int Fail(const char* english, const char* french, const QString& detail = QString())
{
    Console::Complain(english, french, detail);
    return kExitError;
}

}  // namespace

int PrintDumpCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words;
    int copies = 1;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After the first "--" every argument is a plain word, so a file name starting with a dash
        // can still be given.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--copies") {
            // The pre-increment consumes the value, so the loop does not see it again as a word.
            // With --copies as the last argument there is no value, and the result is the same
            // message as for a bad number.
            const std::optional<std::uint64_t> count =
                i + 1 < arguments.size() ? CExtString::ParseDecimal(arguments[++i]) : std::nullopt;
            if (!count || *count < 1 || *count > kMaxCopies)
                return Fail("--copies needs a number from 1 to 9999", "--copies attend un nombre de 1 à 9999");
            copies = static_cast<int>(*count);
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            return Fail("unknown option '%1'", "option inconnue « %1 »", QString::fromStdString(argument));
        } else {
            // A lone "-" also lands here, since the option test wants more than one character.
            words.push_back(argument);
        }
    }
    // The first three words are the output, the drive and the sector. Whatever follows is a path
    // to attach, so "out.pdf C 5 a.img" attaches a.img alone.
    if (words.size() < 3)
        return Fail("--print-dump needs OUT.pdf, DRIVE and SECTOR", "--print-dump attend SORTIE.pdf, DISQUE et SECTEUR");
    const QString output = QString::fromStdString(words[0]);
    const std::optional<std::uint64_t> sector = ParseNumberArgument(words[2], "SECTOR", "SECTEUR");
    if (!sector)
        return kExitError;

    // The paths are attached before DRIVE is read: a letter may name one of them. A path that
    // fails, or gets no position, may have shifted the letters: nothing is printed then.
    bool attached = true;
    // The loop goes on after a failure, so that one run reports all the paths that failed. The
    // flag stops the command further down.
    for (const std::string& failure : CDriveMap::Attach(std::vector<std::string>(words.begin() + 3, words.end()))) {
        Console::Complain(QString::fromStdString(failure));
        attached = false;
    }
    const std::optional<CDriveArgument> drive = ResolveDriveArgument(words[1]);
    if (!drive)
        return kExitError;
    // Without a position the word is attached here as a path, and its position is asked from the
    // map below.
    if (!drive->position) {
        for (const std::string& failure : CDriveMap::Attach({drive->text})) {
            Console::Complain(QString::fromStdString(failure));
            attached = false;
        }
    }
    for (const std::string& path : CDriveMap::Unplaced()) {
        Console::Complain(DiskReport::UnplacedText(path));
        attached = false;
    }
    if (!attached)
        return kExitError;
    const std::optional<int> position = drive->position ? drive->position : CDriveMap::Current()->PositionOf(drive->text);
    if (!position)
        return Fail("'%1' is no whole drive of the drive map", "« %1 » n'est pas un disque entier de la carte des disques",
                    QString::fromStdString(drive->text));

    // Only the drive printed is examined: another device, slow or stuck, is never waited for.
    const std::vector<std::unique_ptr<CGenericDisk>> disks = CreateAllDisks(nullptr, false);
    // A position beyond the list gives null, which ends in the same "not present" message as an
    // absent drive.
    CGenericDisk* disk = *position < static_cast<int>(disks.size()) ? disks[*position].get() : nullptr;
    // The presence flag, sector size and geometry are read after this refresh, so it has to stay
    // ahead of them.
    if (disk)
        disk->RefreshFrom(*CDriveMap::TakeSnapshot());
    if (!disk || !disk->m_bPresent)
        return Fail("drive %1 is not present", "le disque %1 n'est pas présent", QString::fromStdString(words[1]));
    const QString shortName = disk->GetShortName();
    const std::uint32_t bytesPerSector = disk->GetBytesPerSector();
    // The sector size is both the buffer length and the factor of the byte offset, so zero is
    // turned away before either is computed.
    if (bytesPerSector == 0 || !SectorOnDrive(*sector, disk->GetTotalSectors(), drive->text))
        return kExitError;

    const COpenResult opened = CSectorDevice::Open(disk->GetSource(), DeviceAccess::Read, AccessFallback::AskUdisks);
    std::vector<std::uint8_t> data(bytesPerSector);
    if (!opened) {
        LogDeviceFailure(lcTools, OpenFailureLogText(disk->GetSource(), opened.Error().errorNumber));
        ComplainCannotOpen(DriveSource::DisplayName(disk->GetSource()), opened.Error().errorNumber);
        return kExitError;
    }
    // Device reads take a byte offset: sector 3 of a drive with 512-byte sectors starts at 1536.
    const IoResult read = (*opened)->Read(*sector * bytesPerSector, data);
    if (!read.Complete()) {
        LogDeviceFailure(lcTools, ReadFailureLogText(disk->GetSource(), read));
        // A read can be incomplete without an error number. The message then names the sector and
        // gives no reason.
        return Fail("cannot read sector %1", "impossible de lire le secteur %1",
                    QString::number(*sector) +
                        (read.error ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(read.error)) : QString()));
    }

    const CSectorGeometry geometry{disk->GetSectorsPerTrack(), disk->GetTracksPerCylinder(), disk->GetCylinders()};
    const CSectorPosition positionText(geometry);
    const CSectorAddress address = positionText.Address(*sector);
    // The dump spreads its columns over its window's width: a window of no width gives the
    // narrow gaps of the standard layout.
    QWidget host;
    host.resize(0, 0);
    const QFont font(QStringLiteral("monospace"));
    CHexEdit dump(&host, nullptr, CDialogControl::kNoId, &font, kBytesPerLine, data.data(),
                  static_cast<int>(data.size()));
    dump.SetTitle(positionText.PositionText(address));

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setFullPage(true);
    const QString applicationName = QCoreApplication::applicationName();
    // The printer gets its file name inside the callback, because the temporary name is known only
    // there. The document is local to the callback too, so its painter has let go of the printer
    // before Write continues with the file.
    const std::optional<PdfOutput::CFailure> failure = PdfOutput::Write(output, [&](const QString& temporary) {
        printer.setOutputFileName(temporary);
        CPrinterDocument document(printer);
        return PrintSectorDump(document, applicationName + QStringLiteral(": ") + positionText.FileStem(shortName, address),
                               CSectorPosition::PrintTitle(applicationName,
                                                           QString::fromStdString(UserName::ComputerName()), shortName),
                               &dump, copies);
    });
    if (failure) {
        PdfOutput::Complain(output, *failure);
        return kExitError;
    }
    return kExitPrinted;
}
