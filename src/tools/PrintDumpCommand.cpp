/*
 * Prints the hex dump of one sector to a PDF file from the command line. The arguments are checked
 * first, then extra devices are attached, the one wanted drive is refreshed, and the sector is
 * read into memory. A hex dump control built on a host widget that is not shown here lays out the
 * bytes, and PrintSectorDump sends it to the printer. Each failure ends the command with a message
 * in two languages and exit code 2.
 */
#include "tools/PrintDumpCommand.h"

#include "base/Console.h"
#include "base/DialogTemplate.h"
#include "disk/DiskSet.h"
#include "platform/DriveMap.h"
#include "platform/SectorDevice.h"
#include "platform/UserName.h"
#include "tools/PrintEdt.h"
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
// The error text of --copies spells this limit out, so both must change together.
constexpr int kMaxCopies = 9999;

// Returns the error code, so that a caller can report and leave in one statement.
int Fail(const char* english, const char* french, const QString& detail = QString())
{
    Console::Complain(english, french, detail);
    return kExitError;
}

// Accepts decimal digits alone: no sign, no space, no empty text. The largest 64-bit value has 20
// digits, which bounds the length; leading zeros count towards it.
std::optional<std::uint64_t> ParseNumber(const std::string& text)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product could wrap. After 1844674407370955161 a digit 5
        // still passes and gives UINT64_MAX, while a 6 lowers the limit to 1844674407370955160 and
        // is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The position of DRIVE among the 36: a letter ("C" or "C:") for a lettered drive, a digit
// for a hard disk.
std::optional<int> PositionOf(std::string drive)
{
    // "C:" becomes "C". The same cut turns "0:" into "0", so a hard disk may carry the colon as
    // well.
    if (drive.size() == 2 && drive[1] == ':')
        drive.pop_back();
    if (drive.size() != 1)
        return std::nullopt;
    const char c = drive[0];
    if (c >= 'A' && c <= 'Z')
        return CDriveMap::kPhysicalPositions + (c - 'A');
    if (c >= 'a' && c <= 'z')
        return CDriveMap::kPhysicalPositions + (c - 'a');
    // The digits accepted follow from the layout of the positions; the "0 to 7" in the error text
    // of PrintDumpCommand does not, and must be kept in step.
    const int hardDisks = CDriveMap::kPhysicalPositions - CDriveMap::kFirstHardDisk;
    if (c >= '0' && c < '0' + hardDisks)
        return CDriveMap::kFirstHardDisk + (c - '0');
    return std::nullopt;
}

}  // namespace

// Options may stand anywhere among the words, and "--" makes everything after it a word. The first
// three words are output, drive and sector; the rest go to CDriveMap::Attach.
int PrintDumpCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words;
    int copies = 1;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--copies") {
            // The increment consumes the value, so it is not taken for a word. A missing value and
            // a malformed one end in the same message; of several --copies the last counts.
            const std::optional<std::uint64_t> count =
                i + 1 < arguments.size() ? ParseNumber(arguments[++i]) : std::nullopt;
            if (!count || *count < 1 || *count > kMaxCopies)
                return Fail("--copies needs a number from 1 to 9999", "--copies attend un nombre de 1 à 9999");
            // The range check above keeps the value within an int.
            copies = static_cast<int>(*count);
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            return Fail("unknown option '%1'", "option inconnue « %1 »", QString::fromStdString(argument));
        } else {
            // A lone "-" lands here too, since an option needs at least two characters.
            words.push_back(argument);
        }
    }
    if (words.size() < 3)
        return Fail("--print-dump needs OUT.pdf, DRIVE and SECTOR", "--print-dump attend SORTIE.pdf, DISQUE et SECTEUR");
    const QString output = QString::fromStdString(words[0]);
    const std::optional<int> position = PositionOf(words[1]);
    if (!position)
        return Fail("'%1' is no drive: a letter A to Z or a hard disk 0 to 7",
                    "« %1 » n'est pas un disque : une lettre de A à Z ou un disque dur de 0 à 7",
                    QString::fromStdString(words[1]));
    const std::optional<std::uint64_t> sector = ParseNumber(words[2]);
    if (!sector)
        return Fail("'%1' is no sector number", "« %1 » n'est pas un numéro de secteur", QString::fromStdString(words[2]));

    // Comes before the snapshot below, so that an attached device can be the drive printed. A
    // failed attachment is reported but does not end the command.
    for (const std::string& failure : CDriveMap::Attach(std::vector<std::string>(words.begin() + 3, words.end())))
        Console::Complain(QString::fromStdString(failure));
    // Only the drive printed is examined: another device, slow or stuck, is never waited for.
    const std::vector<std::unique_ptr<CGenericDisk>> disks = CreateAllDisks(nullptr, false);
    // Stays null when the list is shorter than the position; `disks` keeps the ownership.
    CGenericDisk* disk = *position < static_cast<int>(disks.size()) ? disks[*position].get() : nullptr;
    // The disks were created unexamined, so presence, size and geometry are read only after this
    // refresh.
    if (disk)
        disk->RefreshFrom(*CDriveMap::TakeSnapshot());
    if (!disk || !disk->m_bPresent)
        return Fail("drive %1 is not present", "le disque %1 n'est pas présent", QString::fromStdString(words[1]));
    const QString shortName = disk->GetShortName();
    const std::uint32_t bytesPerSector = disk->GetBytesPerSector();
    // Sector numbers start at 0, so a drive of 100 sectors accepts 0 to 99.
    if (bytesPerSector == 0 || *sector >= disk->GetTotalSectors())
        return Fail("sector %1 is past the end of the drive", "le secteur %1 est au-delà de la fin du disque",
                    QString::number(*sector));

    int openError = 0;
    const std::unique_ptr<CSectorDevice> device = CSectorDevice::Open(disk->GetSource(), DeviceAccess::Read, &openError);
    std::vector<std::uint8_t> data(bytesPerSector);
    if (!device)
        return Fail("cannot open drive %1", "impossible d'ouvrir le disque %1",
                    shortName + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(openError)));
    const IoResult read = device->Read(*sector * bytesPerSector, data);
    // A short read counts as failure even without an error number; the message then names just the
    // sector.
    if (!read.Complete())
        return Fail("cannot read sector %1", "impossible de lire le secteur %1",
                    QString::number(*sector) +
                        (read.error ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(read.error)) : QString()));

    // The geometry serves the texts only: the read above went by the linear sector number.
    const CSectorGeometry geometry{disk->GetSectorsPerTrack(), disk->GetTracksPerCylinder(), disk->GetCylinders()};
    const CSectorPosition positionText(geometry);
    const CSectorAddress address = positionText.Address(*sector);
    // The dump spreads its columns over its window's width: a window of no width gives the
    // narrow gaps of the standard layout.
    QWidget host;
    host.resize(0, 0);
    const QFont font(QStringLiteral("monospace"));
    // `dump` is given pointers to the host and to the sector bytes, so both are declared before it
    // and outlive it.
    CHexEdit dump(&host, nullptr, CDialogControl::kNoId, &font, kBytesPerLine, data.data(),
                  static_cast<int>(data.size()));
    dump.SetTitle(positionText.PositionText(address));

    QPrinter printer(QPrinter::HighResolution);
    // Set outright, so that an output name without the .pdf suffix still gives a PDF.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(output);
    // Places the origin at the corner of the sheet instead of the printable area.
    printer.setFullPage(true);
    const QString applicationName = QCoreApplication::applicationName();
    CPrinterDocument document(printer);
    if (!PrintSectorDump(document, applicationName + QStringLiteral(": ") + positionText.FileStem(shortName, address),
                         CSectorPosition::PrintTitle(applicationName, QString::fromStdString(UserName::ComputerName()),
                                                     shortName),
                         &dump, copies))
        return Fail("cannot write %1", "impossible d'écrire %1", output);
    return kExitPrinted;
}
