/*
 * Renders a loaded NTFS record as text and runs the `--record` command. RecordCommand checks its
 * operands, opens the drive, loads the record and maps the load status to an exit code; only a
 * record with entries reaches RecordLines. Script output uses a fixed time format whatever the
 * locale, while FileTime follows the locale it is given. Names pass through Ntfs::DisplayName in
 * both uses, so a control character cannot break the one-item-a-line layout.
 */
#include "tools/ntfs/NtfsText.h"

#include "base/Console.h"
#include "base/DeviceLog.h"
#include "base/ExtString.h"
#include "platform/SectorDevice.h"
#include "tools/DriveArgument.h"
#include "tools/ToolsLog.h"

#include <QDate>
#include <QTime>
#include <cstring>

namespace NtfsText {
namespace {

constexpr int kExitRecord = 0;
constexpr int kExitNoRecord = 1;
constexpr int kExitError = 2;

// A missing time and one past the calendar's range read the same; a script cannot tell them apart.
QString ScriptTime(const std::optional<std::uint64_t>& fileTime)
{
    const std::optional<std::string> text = fileTime ? Ntfs::FileTimeIsoText(*fileTime) : std::nullopt;
    return text ? QString::fromStdString(*text) : QStringLiteral("Unknow");
}

}  // namespace

QString FileTime(const std::optional<std::uint64_t>& fileTime, const QLocale& locale)
{
    const std::optional<Ntfs::CFileTimeParts> parts = fileTime ? Ntfs::SplitFileTime(*fileTime) : std::nullopt;
    if (!parts)
        return CExtString().SetUnknown();
    QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    // The test comes first because replacing "yy" inside "yyyy" would double it. "dd/MM/yy"
    // becomes "dd/MM/yyyy".
    if (!dateFormat.contains(QLatin1String("yyyy")))
        dateFormat.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    const QDate date(parts->year, static_cast<int>(parts->month), static_cast<int>(parts->day));
    // The 100-nanosecond ticks are dropped here; only the script form shows them.
    const QTime time(static_cast<int>(parts->hour), static_cast<int>(parts->minute), static_cast<int>(parts->second));
    return locale.toString(date, dateFormat) + QLatin1Char(' ') + locale.toString(time, QStringLiteral("HH:mm:ss"));
}

QString Name(const std::u16string& name)
{
    const std::u16string shown = Ntfs::DisplayName(name);
    return QString::fromUtf16(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString RecordLines(const Ntfs::CRecordLoad& load)
{
    QString text = QStringLiteral("Sectors: %1 - %2\n").arg(load.firstSector).arg(load.LastSector());
    for (int k = 0; k < Ntfs::kTimeCount; ++k) {
        // An index record still gets its four Header lines, so the line positions are the same for
        // both record types.
        const QString time =
            load.info.type == kIndexRecord ? QStringLiteral("Not used") : ScriptTime(load.info.headerTimes[k]);
        text += QStringLiteral("Header ") + time + QLatin1Char('\n');
    }
    for (const CNtfsEntry* entry : load.info.NameEntries()) {
        // NameEntries returns only entries that hold a name, which is why the optional is read
        // without a test.
        text += QStringLiteral("Name ") + Name(*entry->name) + QLatin1Char('\n');
        for (int k = 0; k < Ntfs::kTimeCount; ++k)
            text += QStringLiteral("Attribute ") + ScriptTime(entry->times[k]) + QLatin1Char('\n');
    }
    return text;
}

int RecordCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // Only the first "--" is removed. Anything else, even with a leading dash, counts as an
        // operand, so "-- -disk 5" gives the two operands "-disk" and "5".
        if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else
            operands.push_back(argument);
    }
    const auto usage = [] {
        Console::Complain(Console::French() ? QStringLiteral("usage : sectorix --record DISQUE SECTEUR")
                                     : QStringLiteral("usage: sectorix --record DRIVE SECTOR"));
        return kExitError;
    };
    if (operands.size() != 2)
        return usage();
    std::optional<CDriveSector> opened = OpenDriveSector(operands[0], operands[1]);
    if (!opened)
        return kExitError;
    const std::optional<CDriveArgument> drive = std::move(opened->drive);
    const std::unique_ptr<CSectorDevice> device = std::move(opened->device);
    const std::optional<std::uint64_t> sector = opened->sector;
    // No bytes have been read yet, so LoadRecord fetches the sector itself. The sector number
    // counts in the device's logical blocks.
    const Ntfs::CRecordLoad load = Ntfs::LoadRecord(*device, device->LogicalBlockSize(), *sector);
    switch (load.status) {
    case Ntfs::LoadStatus::Unreadable:
        Console::Complain((Console::French() ? QStringLiteral("secteur %1 illisible : ") : QStringLiteral("sector %1 cannot be read: "))
                              .arg(*sector) +
                          QString::fromLocal8Bit(std::strerror(load.error)));
        return kExitError;
    case Ntfs::LoadStatus::NoRecord:
        Console::Complain((Console::French() ? QStringLiteral("le secteur %1 ne commence aucun enregistrement NTFS")
                                      : QStringLiteral("sector %1 begins no NTFS record"))
                              .arg(*sector));
        return kExitNoRecord;
    case Ntfs::LoadStatus::Loaded: break;
    }
    // A record without names, security or data (an unused MFT entry) opens no dialog in the
    // window either.
    if (load.info.entries.empty()) {
        // Tested after the load because such a record parses well and has the status Loaded; it
        // still returns 1, like a sector with no record.
        Console::Complain(QStringLiteral("sector %1 begins an empty NTFS record").arg(*sector),
                          QStringLiteral("le secteur %1 commence un enregistrement NTFS vide").arg(*sector));
        return kExitNoRecord;
    }
    Console::Out(RecordLines(load));
    // The warnings follow the printed record and leave the exit code at 0, so a script must watch
    // the error output to notice a torn or damaged record. Both can appear.
    if (load.info.fixupMismatch)
        Console::Complain(CExtString(kFixupWarning));
    if (load.info.damaged)
        Console::Complain(CExtString(kDamageWarning));
    return kExitRecord;
}

}  // namespace NtfsText
