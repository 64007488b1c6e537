/*
 * Turns the raw figures of an examined drive into the texts that users read. PhysicalDiskLines and
 * LogicalDiskLines give lists of label ids with finished values, the title functions add a name
 * and a capacity, and ReportBlock joins both into plain text. Missing figures arrive as marker
 * values, mostly 0, and become the unknown text here, so callers need no checks of their own. The
 * functions keep no state between calls.
 */
#include "disk/DiskTexts.h"

#include "base/ExtString.h"
#include "platform/UserName.h"

#include <algorithm>
#include <limits>

namespace DiskTexts {

namespace {

// These ids do two jobs: they select the string to show, and they identify a line to other code.
// DiskInfoRows repeats the label numbers in its tables to find the line for each panel row, so a
// label renumbered here alone would leave its row reading as unknown.
enum : unsigned {
    kStringUnknown = 1206,

    // Physical drive labels.
    kLabelLocation = 1950,
    kLabelDiskReference = 1951,
    kLabelCylinders = 1952,
    kLabelTracksPerCylinder = 1953,
    kLabelSectorsPerTrack = 1954,
    kLabelBytesPerSector = 1955,
    kLabelDiskType = 1956,
    kLabelPhysicalPerformance = 1957,
    kStringUnit = 1960,
    kStringController = 1961,

    // A drive that did not answer its examination in time.
    kLabelStatus = 2210,
    kStringNotAnswering = 2211,
    kStringStillExamined = 2213,

    // Logical drive labels.
    kLabelPartitionType = 1770,
    kLabelDriveType = 1771,
    kLabelPartitionLabel = 1772,
    kLabelPartitionSerial = 1773,
    kLabelPartitionLength = 1774,
    kLabelFileNameLength = 1775,
    kLabelPreserveCase = 1776,
    kLabelCaseSensitive = 1777,
    kLabelStoreUnicode = 1778,
    kLabelSectorsPerCluster = 1779,
    kLabelLogicalBytesPerSector = 1780,
    kLabelFreeClusters = 1781,
    kLabelTotalClusters = 1782,
    kLabelLogicalPerformance = 1783,

    // Partition type names.
    kTypeUnused = 1790,
    kTypeFat12 = 1791,
    kTypeFat16 = 1792,
    kTypeXenix1 = 1793,
    kTypeXenix2 = 1794,
    kTypeUnix = 1795,
    kTypeExtended = 1796,
    kTypeHuge = 1797,
    kTypeInstallable = 1798,

    // Drive type names.
    kDriveFixedName = 1800,
    kDriveRemovableName = 1801,
    kDriveRemoteName = 1802,
    kDriveCdRomName = 1803,
    kDriveRamDiskName = 1804,
};

constexpr std::uint8_t kUnixPartition = 0x63;
// The fault-tolerance marks that Windows NT sets on the members of its disk sets.
constexpr std::uint8_t kFaultToleranceMarks = 0xC0;

QString Unknown()
{
    return CExtString().SetUnknown();
}

QString Decimal(std::uint64_t value, int width = 1)
{
    return CExtString().FormatNumber64(value, 10, width);
}

// Decimal, or "Unknow" for the value that marks an unknown count.
QString DecimalOr(std::uint64_t value, std::uint64_t unknownMarker, int width = 1)
{
    // The marker differs by field: most counts use 0, but free clusters need a marker of their
    // own, since 0 free clusters is a true answer for a full drive.
    return value == unknownMarker ? Unknown() : Decimal(value, width);
}

// The partition type byte as it names a file system. The fault-tolerance marks are cleared
// only from the types that such sets are made of (FAT and installable file systems): the same
// high bits make other bytes distinct types (0x82 Linux swap, 0x83 Linux, 0x85 Linux extended)
// that must not read as Xenix or as an extended partition.
std::uint8_t UnmarkedPartitionType(std::uint8_t partitionType)
{
    // For example 0x87 becomes 0x07 and 0xC6 becomes 0x06, while 0x82 would become 0x02, which is
    // not in the list, so 0x82 comes back unchanged and ends up as unknown.
    const std::uint8_t unmarked = partitionType & ~kFaultToleranceMarks;
    switch (unmarked) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
        return unmarked;
    default:
        return partitionType;
    }
}

QString FlagText(std::uint32_t flags, std::uint32_t flag)
{
    // Tested before any single flag, because the marker is an ordinary number whose bits would
    // otherwise be read as answers.
    if (flags == kFsFlagsUnknown)
        return Unknown();
    return (flags & flag) ? CExtString().SetYes() : CExtString().SetNo();
}

}  // namespace

QString CapacityText(double kiloBytes, double thresholdKo)
{
    // Exactly zero means that the capacity is not known. A tiny but real one is still shown as a
    // number: 0.4 rounds to 0, not to the unknown text.
    if (kiloBytes == 0.0)
        return Unknown();
    // A value equal to the threshold stays in the smaller unit. With a threshold of 10000, 1440 is
    // shown as 1440 and 2048000 is divided by 1024 and shown as 2000.
    const bool inKo = kiloBytes <= thresholdKo;
    const double shown = inKo ? kiloBytes : kiloBytes / 1024.0;
    const auto rounded = static_cast<std::uint64_t>(shown + 0.5);
    CExtString text;
    text.FormatNumber64(rounded, 10, 4);
    text += inKo ? CExtString().SetKo() : CExtString().SetMo();
    return text;
}

QString PhysicalCapacityText(const CDiskGeometry& geometry)
{
    // In floating point: the product of the four factors may not fit in 64 bits.
    if (geometry.sizeBytes != 0)
        return CapacityText(static_cast<double>(geometry.sizeBytes) / 1024.0);
    // Without a size the geometry gives it: 80 cylinders, 512 bytes, 18 sectors and 2 tracks make
    // 40 * 36 = 1440. One missing factor, being 0, makes the whole product 0, which CapacityText
    // shows as unknown.
    const double kiloBytes = static_cast<double>(geometry.cylinders) * geometry.bytesPerSector / 1024.0 *
                             (static_cast<double>(geometry.sectorsPerTrack) * geometry.tracksPerCylinder);
    return CapacityText(kiloBytes);
}

QString LogicalCapacityText(const LogicalDiskData& disk)
{
    // The partition length wins over the cluster counts when both are there. The cast on the first
    // factor makes the whole product floating point, so it cannot wrap as an integer.
    const double bytes = disk.partitionLengthBytes != 0
                             ? static_cast<double>(disk.partitionLengthBytes)
                             : static_cast<double>(disk.sectorsPerCluster) * disk.bytesPerSector * disk.totalClusters;
    return CapacityText(bytes / 1024.0);
}

QString PhysicalShortName(int index)
{
    // Letters and numbers each start afresh: index 0 is A, and the first hard disk is 0 whatever
    // its index.
    if (index < CDriveMap::kFirstHardDisk)
        return QString(QChar(u'A' + index));
    return QString::number(index - CDriveMap::kFirstHardDisk);
}

QString LogicalShortName(int index)
{
    return QString(QChar(u'A' + index));
}

QString PhysicalTitle(const QString& shortName, const CDiskGeometry& geometry)
{
    return CExtString().SetDisk() + shortName + QStringLiteral(" - ") + PhysicalCapacityText(geometry);
}

QString LogicalTitle(const QString& letter, const LogicalDiskData& disk)
{
    return letter + QStringLiteral(" - ") + LogicalCapacityText(disk);
}

// The mean of the read and write rates in KiB per second, the times being in milliseconds. 50000
// KiB read in 500 ms is 100000, 30000 KiB written in 1000 ms is 30000, and the figure is 65000. If
// either rate is zero there is no figure at all, rather than half of the other one.
std::optional<std::uint64_t> TransferRateFigure(const CDiskPerformance& performance)
{
    const auto rate = [](std::uint64_t amount, std::uint64_t time) {
        // A time of 0 means nothing was measured; it yields 0, which the caller takes as no rate,
        // and avoids the division.
        return time == 0 ? 0.0 : static_cast<double>(amount) / static_cast<double>(time) * 1000.0;
    };
    const double readRate = rate(performance.readKiB, performance.readTimeMs);
    const double writeRate = rate(performance.writtenKiB, performance.writeTimeMs);
    if (readRate == 0.0 || writeRate == 0.0)
        return std::nullopt;
    // 2^64 as a double; the sum is clamped below it so that the conversion stays defined.
    constexpr double kLimit = 18446744073709551616.0;
    const double sum = readRate + writeRate;
    const std::uint64_t whole =
        sum >= kLimit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(sum);
    // The fraction is lost before halving and again by it: rates of 10.5 and 10.5 give 21, then
    // 10.
    return whole / 2;
}

QString TransferRateText(const CDiskPerformance& performance)
{
    const std::optional<std::uint64_t> figure = TransferRateFigure(performance);
    return figure ? Decimal(*figure, 4) : Unknown();
}

std::uint64_t PhysicalTotalSectors(const CDiskGeometry& geometry)
{
    return geometry.cylinders * geometry.tracksPerCylinder * geometry.sectorsPerTrack;
}

std::uint64_t LogicalTotalSectors(const LogicalDiskData& disk)
{
    // Both values must be there, the sector size also because it is the divisor. A partial last
    // sector is not counted: 10000 bytes in sectors of 512 give 19.
    if (disk.partitionLengthBytes != 0 && disk.bytesPerSector != 0)
        return disk.partitionLengthBytes / disk.bytesPerSector;
    // Widened before the multiplication: 100000000 clusters of 64 sectors make 6400000000, more
    // than 32 bits hold.
    return std::uint64_t{disk.totalClusters} * disk.sectorsPerCluster;
}

unsigned PartitionTypeNameId(std::uint8_t partitionType)
{
    if (partitionType == kUnixPartition)
        return kTypeUnix;
    // Works on the unmarked type, so 0x86 is named like 0x06. FileSystemKindOf takes the same
    // steps, and a type added to one switch usually belongs in the other too.
    switch (UnmarkedPartitionType(partitionType)) {
    case 0x00: return kTypeUnused;
    case 0x01: return kTypeFat12;
    case 0x02: return kTypeXenix1;
    case 0x03: return kTypeXenix2;
    case 0x04: return kTypeFat16;
    case 0x05: return kTypeExtended;
    case 0x06: return kTypeHuge;
    case 0x07: return kTypeInstallable;
    default: return kStringUnknown;
    }
}

unsigned DriveTypeNameId(std::uint32_t driveType)
{
    switch (driveType) {
    case kDriveRemovable: return kDriveRemovableName;
    case kDriveFixed: return kDriveFixedName;
    case kDriveRemote: return kDriveRemoteName;
    case kDriveCdRom: return kDriveCdRomName;
    case kDriveRamDisk: return kDriveRamDiskName;
    default: return kStringUnknown;
    }
}

std::uint8_t FileSystemKindOf(std::uint8_t partitionType, const QString& fileSystemName)
{
    if (partitionType == kUnixPartition)
        return kKindUnix;
    switch (UnmarkedPartitionType(partitionType)) {
    case 0x00: return kKindUnused;
    case 0x01: return kKindFat12;
    case 0x02: return kKindXenixRoot;
    case 0x03: return kKindXenixUser;
    case 0x04: return kKindFat16;
    case 0x05: return kKindExtended;
    case 0x06: return kKindHugeFat;
    // Only this type is shared by several file systems, so only here does the name decide, by an
    // exact match with case. A FAT type keeps its FAT kind whatever name comes with it.
    case 0x07:
        if (fileSystemName == QLatin1String("NTFS"))
            return kKindNtfs;
        if (fileSystemName == QLatin1String("CDFS"))
            return kKindCdfs;
        if (fileSystemName == QLatin1String("HPFS"))
            return kKindHpfs;
        return kKindInstallable;
    default: return kKindUnknown;
    }
}

std::vector<LabelValue> PhysicalDiskLines(const std::optional<CHardDiskInfo>& hardDisk,
                                          const CDiskGeometry& geometry,
                                          const CDiskPerformance& performance)
{
    QString diskType = Unknown();
    QString location = Unknown();
    QString reference = Unknown();
    // Without hard disk data all three texts stay unknown; with it, an empty identifier leaves
    // just the reference unknown.
    if (hardDisk) {
        diskType = hardDisk->ide ? QStringLiteral("IDE") : QStringLiteral("SCSI");
        location = CExtString(kStringController) + Decimal(hardDisk->controller) + QStringLiteral(" - ") +
                   CExtString(kStringUnit) + Decimal(hardDisk->unit);
        if (!hardDisk->identifier.empty())
            reference = QString::fromStdString(hardDisk->identifier);
    }
    // This is the order of the lines in the report. The panel looks its lines up by label id, so
    // it does not depend on it.
    return {
        {kLabelDiskType, diskType},
        {kLabelLocation, location},
        {kLabelDiskReference, reference},
        {kLabelCylinders, DecimalOr(geometry.cylinders, 0, 4)},
        {kLabelTracksPerCylinder, DecimalOr(geometry.tracksPerCylinder, 0, 4)},
        {kLabelSectorsPerTrack, DecimalOr(geometry.sectorsPerTrack, 0, 4)},
        {kLabelBytesPerSector, DecimalOr(geometry.bytesPerSector, 0, 4)},
        {kLabelPhysicalPerformance, TransferRateText(performance)},
    };
}

std::vector<LabelValue> LogicalDiskLines(const LogicalDiskData& disk)
{
    const QString serial =
        disk.serialNumber == 0 ? Unknown() : QString(CExtString().FormatNumber(disk.serialNumber, 16, 1));
    // The brackets are written even when the file system has no name, which then reads "[]".
    const QString partitionType =
        CExtString(PartitionTypeNameId(disk.partitionType)) + QStringLiteral(" [") + disk.fileSystemName + QStringLiteral("]");
    return {
        {kLabelPartitionLabel, disk.volumeName.isEmpty() ? Unknown() : disk.volumeName},
        {kLabelPartitionSerial, serial},
        {kLabelDriveType, CExtString(DriveTypeNameId(disk.driveType))},
        {kLabelPartitionLength, DecimalOr(disk.partitionLengthBytes, 0)},
        {kLabelPartitionType, partitionType},
        {kLabelFileNameLength, DecimalOr(disk.maxComponentLength, 0)},
        {kLabelCaseSensitive, FlagText(disk.fileSystemFlags, kFsCaseSensitive)},
        {kLabelPreserveCase, FlagText(disk.fileSystemFlags, kFsCaseIsPreserved)},
        {kLabelStoreUnicode, FlagText(disk.fileSystemFlags, kFsUnicodeStoredOnDisk)},
        {kLabelSectorsPerCluster, DecimalOr(disk.sectorsPerCluster, 0)},
        {kLabelLogicalBytesPerSector, DecimalOr(disk.bytesPerSector, 0)},
        {kLabelFreeClusters, DecimalOr(disk.freeClusters, kFreeClustersUnknown)},
        {kLabelTotalClusters, DecimalOr(disk.totalClusters, 0)},
        {kLabelLogicalPerformance, TransferRateText(disk.performance)},
    };
}

// A block is a line of dashes, the title, one tabbed line per label and value, and an empty line
// that sets it off from the next block. Title and values are escaped because they can carry text
// read from a drive, such as a volume name, where a line break or tab would upset this layout.
QString ReportBlock(const QString& title, const std::vector<LabelValue>& lines, const QString& lineEnd)
{
    QString block = QStringLiteral("-----") + lineEnd + EscapeControls(title) + lineEnd;
    for (const LabelValue& line : lines)
        block += QLatin1Char('\t') + CExtString(line.labelId) + QLatin1Char('\t') + EscapeControls(line.value) + lineEnd;
    block += lineEnd;
    return block;
}

QString EscapeControls(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // Covers the control characters below the space, DEL, and the range 0x80 to 0x9F. Two
        // digits are enough for all of them: a tab becomes \x09 and an escape character \x1B.
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
            escaped += QStringLiteral("\\x") + QString::number(unit, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QString StillExaminedText(int count)
{
    return CExtString(kStringStillExamined).arg(count);
}

LabelValue NotAnsweringLine()
{
    // The panels have no row for this label, so DiskInfoRows puts its value in the caption
    // instead.
    return {kLabelStatus, CExtString(kStringNotAnswering)};
}

QString ReportHeader(const QString& applicationName, const QString& computerName, unsigned textId)
{
    return applicationName + QStringLiteral(" : ") + computerName + QStringLiteral(" - ") + CExtString(textId);
}

QString ComputerName()
{
    return QString::fromStdString(UserName::ComputerName());
}

// Places one label and value pair and tells where the next line starts. From (100, 200), a label
// of 1000 by 240 and a value of 600 by 260 put the value at (1420, 200), take up 2180 by 260, and
// leave the next line at (100, 460).
LabelValueLayout LayOutLabelValue(QPoint start, QSize labelSize, QSize valueSize)
{
    constexpr int kValueGap = 320;
    // Must stay at least kValueGap, since the width counts the gap through it; the other 260 are
    // room after the value.
    constexpr int kLineMargin = 580;
    LabelValueLayout layout;
    layout.labelAt = start;
    layout.valueAt = QPoint(start.x() + labelSize.width() + kValueGap, start.y());
    const int lineHeight = std::max(labelSize.height(), valueSize.height());
    layout.size = QSize(labelSize.width() + valueSize.width() + kLineMargin, lineHeight);
    layout.next = QPoint(start.x(), start.y() + lineHeight);
    return layout;
}

}  // namespace DiskTexts
