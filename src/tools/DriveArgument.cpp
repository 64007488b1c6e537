/*
 * Turns the DRIVE and SECTOR words of a command line into an open device and a checked sector
 * number. OpenDriveSector chains the steps: resolve the drive, parse the number, open the device,
 * compare the sector with the device's size. The step that fails has already complained when it
 * returns nothing, so its caller just stops and must not complain again.
 */
#include "tools/DriveArgument.h"

#include "base/CannotOpen.h"
#include "base/Console.h"
#include "base/DeviceLog.h"
#include "base/ExtString.h"
#include "platform/DriveMap.h"
#include "platform/SectorDevice.h"
#include "tools/ToolsLog.h"

#include <cerrno>

namespace {

constexpr int kHardDisks = CDriveMap::kPhysicalPositions - CDriveMap::kFirstHardDisk;

// The position a letter or a hard disk digit names.
std::optional<int> NamedPosition(const std::string& drive)
{
    // An empty text fails both tests, so drive[0] below has a character to read. "C:" passes as a
    // letter, while "3:" passes here but is refused by the digit test, which wants one character.
    const bool letterForm = drive.size() == 1 || (drive.size() == 2 && drive[1] == ':');
    if (!letterForm)
        return std::nullopt;
    const char c = drive[0];
    // Letters follow the physical positions: with ten of those, "C" and "c:" both give 10 + 2 =
    // 12.
    if (c >= 'A' && c <= 'Z')
        return CDriveMap::kPhysicalPositions + (c - 'A');
    if (c >= 'a' && c <= 'z')
        return CDriveMap::kPhysicalPositions + (c - 'a');
    if (drive.size() == 1 && c >= '0' && c < '0' + kHardDisks)
        return CDriveMap::kFirstHardDisk + (c - '0');
    return std::nullopt;
}

}  // namespace

std::optional<CDriveArgument> ResolveDriveArgument(const std::string& drive)
{
    const CDriveSource named = DriveSource::Named(drive);
    // This open serves to learn whether the path exists. An error such as EACCES still proves that
    // it does, so the drive is accepted here and the later open reports the real reason. An NBD
    // URI is accepted even when this open fails.
    const COpenResult opened = CSectorDevice::Open(named, DeviceAccess::Query);
    const bool exists = opened || (opened.Error().errorNumber != ENOENT && opened.Error().errorNumber != ENOTDIR)
        || named.kind == SourceKind::NbdUri;
    // Tested before the letters and digits, so a file that exists under the name "C" wins over
    // drive C.
    if (exists && !drive.empty())
        return CDriveArgument{drive, named, std::nullopt};
    const std::optional<int> position = NamedPosition(drive);
    if (!position) {
        Console::Complain("'%1' is no drive: no such file or device, nor a letter A to Z or a hard disk 0 to 7",
                          "« %1 » n'est pas un disque : ni un fichier ou un périphérique, ni une lettre de A à Z "
                          "ou un disque dur de 0 à 7",
                          QString::fromStdString(drive));
        return std::nullopt;
    }
    // Undoes the numbering of NamedPosition: position 12 is past the ten physical ones and becomes
    // logical drive 2, the letter C.
    const std::optional<CDriveSource> source = *position < CDriveMap::kPhysicalPositions
        ? CDriveMap::PhysicalSource(*position)
        : CDriveMap::LogicalSource(*position - CDriveMap::kPhysicalPositions);
    if (!source) {
        Console::Complain("drive %1 is not present", "le disque %1 n'est pas présent", QString::fromStdString(drive));
        return std::nullopt;
    }
    return CDriveArgument{drive, *source, position};
}

std::pair<QString, QString> NumberArgumentError(const std::string& text, const char* english, const char* french)
{
    const QString value = QString::fromStdString(text);
    return {QStringLiteral("'%1' is no number for %2: digits, at most %3").arg(value, QString::fromUtf8(english)).arg(UINT64_MAX),
            QStringLiteral("« %1 » n'est pas un nombre pour %2 : des chiffres, au plus %3")
                .arg(value, QString::fromUtf8(french))
                .arg(UINT64_MAX)};
}

std::optional<std::uint64_t> ParseNumberArgument(const std::string& text, const char* english, const char* french)
{
    const std::optional<std::uint64_t> number = CExtString::ParseDecimal(text);
    if (!number) {
        const auto [englishText, frenchText] = NumberArgumentError(text, english, french);
        Console::Complain(englishText, frenchText);
    }
    return number;
}

bool SectorOnDrive(std::uint64_t sector, std::uint64_t sectorCount, const std::string& drive)
{
    // Sectors count from 0, so on a drive of 100 sectors 99 passes and 100 is refused.
    if (sector < sectorCount)
        return true;
    Console::Complain(
        (Console::French() ? QStringLiteral("le secteur %1 est au-delà de la fin de %2, qui a %3 secteurs")
                           : QStringLiteral("sector %1 is past the end of %2, which has %3 sectors"))
            .arg(sector)
            .arg(QString::fromStdString(drive))
            .arg(sectorCount));
    return false;
}

void ComplainCannotOpen(const std::string& drive, int error)
{
    Console::Complain(CannotOpenLine(QString::fromStdString(drive), error));
}

std::unique_ptr<CSectorDevice> OpenDriveArgument(const CDriveArgument& drive)
{
    COpenResult opened = CSectorDevice::Open(drive.source, DeviceAccess::Read, AccessFallback::AskUdisks);
    if (!opened) {
        LogDeviceFailure(lcTools, OpenFailureLogText(drive.source, opened.Error().errorNumber));
        ComplainCannotOpen(DriveSource::DisplayName(drive.source), opened.Error().errorNumber);
        return nullptr;
    }
    return std::move(*opened);
}

std::optional<CDriveSector> OpenDriveSector(const std::string& driveText, const std::string& sectorText)
{
    std::optional<CDriveArgument> drive = ResolveDriveArgument(driveText);
    if (!drive)
        return std::nullopt;
    // A malformed number is refused before the drive is opened for reading, and so before udisks2
    // could be asked.
    const std::optional<std::uint64_t> sector = ParseNumberArgument(sectorText, "SECTOR", "SECTEUR");
    if (!sector)
        return std::nullopt;
    std::unique_ptr<CSectorDevice> device = OpenDriveArgument(*drive);
    // The division rounds down, so a partial sector at the end is out of reach: 1300 bytes in
    // blocks of 512 give 2 sectors, 0 and 1.
    if (!device || !SectorOnDrive(*sector, device->SizeBytes() / device->LogicalBlockSize(), drive->text))
        return std::nullopt;
    return CDriveSector{std::move(*drive), std::move(device), *sector};
}
