// The texts that describe a drive: titles, capacities, the transfer-rate figure, the type
// names and the label/value lines shown by the information panels, the status report and
// the printed report. Window-free, so that every output builds its lines in this one place.
#pragma once

#include "platform/DriveMap.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace DiskTexts {

// Capacities up to this many Ko read in Ko, larger ones in Mo.
inline constexpr double kCapacityThresholdKo = 2880.0;

// File-system kind codes (GetFileSystemKind).
enum FileSystemKind : std::uint8_t {
    kKindUnused = 0,
    kKindFat12 = 1,
    kKindFat16 = 2,
    kKindXenixRoot = 3,
    kKindXenixUser = 4,
    kKindExtended = 5,
    kKindHugeFat = 6,
    kKindNtfs = 7,
    kKindHpfs = 8,
    kKindInstallable = 9,
    kKindUnix = 10,
    kKindCdfs = 11,
    kKindUnknown = 255,
};

// One line of a drive description: the string-table id of its label and its value text.
struct LabelValue
{
    unsigned labelId = 0;
    QString value;

    friend bool operator==(const LabelValue&, const LabelValue&) = default;
};

// What a lettered drive knows after its last refresh, with the unknown markers of a failed
// query: empty names, flags kFsFlagsUnknown, free clusters kFreeClustersUnknown, 0 elsewhere,
// and a partition of length 0 and type 0xFF.
struct LogicalDiskData
{
    QString volumeName;
    QString fileSystemName;
    std::uint32_t fileSystemFlags = kFsFlagsUnknown;
    std::uint32_t serialNumber = 0;
    std::uint32_t maxComponentLength = 0;
    std::uint32_t driveType = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t freeClusters = kFreeClustersUnknown;
    std::uint32_t totalClusters = 0;
    std::uint64_t partitionLengthBytes = 0;
    std::uint8_t partitionType = 0xFF;
    CDiskPerformance performance;
};

// Capacity of `kiloBytes` Ko: "Unknow" for 0; up to the threshold the rounded number of Ko
// right-aligned in four characters followed by "Ko", above it the rounded number of Mo and "Mo".
QString CapacityText(double kiloBytes, double thresholdKo = kCapacityThresholdKo);
// Capacity of a whole disk: its real size when known, else cylinders x heads x sectors x sector
// size (which counts the rounded-up last cylinder whole).
QString PhysicalCapacityText(const CDiskGeometry& geometry);
// Capacity of a volume: its partition length when known, else its cluster area.
QString LogicalCapacityText(const LogicalDiskData& disk);

// The one-character name of physical position 0..9: "A", "B", or the hard disk's digit "0".."7".
QString PhysicalShortName(int index);
// The letter of logical position 0..25.
QString LogicalShortName(int index);

// "Disk" + short name + " - " + capacity, e.g. "DiskA - 1440Ko".
QString PhysicalTitle(const QString& shortName, const CDiskGeometry& geometry);
// Letter + " - " + capacity, e.g. "C - 2016Mo".
QString LogicalTitle(const QString& letter, const LogicalDiskData& disk);

// The read and write rates (bytes / time x 1000), averaged and truncated; nothing when either
// rate is 0. All 64 bits of every counter take part.
std::optional<std::uint64_t> TransferRateFigure(const CDiskPerformance& performance);
// The figure right-aligned in four characters, or "Unknow".
QString TransferRateText(const CDiskPerformance& performance);

// Every sector of a physical drive: cylinders x heads x sectors per track.
std::uint64_t PhysicalTotalSectors(const CDiskGeometry& geometry);
// Every sector of a volume: the partition length over the sector size when both are known,
// else the sectors of the cluster area.
std::uint64_t LogicalTotalSectors(const LogicalDiskData& disk);

// String id of the name of an MBR partition type byte (1206 "Unknow" for unlisted types).
unsigned PartitionTypeNameId(std::uint8_t partitionType);
// String id of the name of a drive type code (1206 "Unknow" for unlisted codes).
unsigned DriveTypeNameId(std::uint32_t driveType);
// The kind code of a volume from its partition type and its file-system name.
std::uint8_t FileSystemKindOf(std::uint8_t partitionType, const QString& fileSystemName);

// The eight lines of a physical drive, in report order. `hardDisk` is the attachment of a hard
// disk, nothing for a floppy or a disk whose attachment is not known.
std::vector<LabelValue> PhysicalDiskLines(const std::optional<CHardDiskInfo>& hardDisk,
                                          const CDiskGeometry& geometry,
                                          const CDiskPerformance& performance);
// The fourteen lines of a lettered drive, in report order.
std::vector<LabelValue> LogicalDiskLines(const LogicalDiskData& disk);

// The plain-text block of one drive: "-----", the title, one line per label/value pair (tab,
// label, tab, value) and an empty line, each line ended by `lineEnd`. Control characters in
// the title and the values (a volume label may hold any byte) are written escaped
// (EscapeControls), so that no text from a disk can end a line or drive a terminal.

QString ReportBlock(const QString& title, const std::vector<LabelValue>& lines,
                    const QString& lineEnd = QStringLiteral("\r\n"));

// `text` with every control character (C0, DEL and C1) written as \xHH, upper-case hex.
QString EscapeControls(const QString& text);

// The line of the reports that says how many drives have not answered the running
// examination yet.
QString StillExaminedText(int count);

// The line of a drive that did not answer its examination in time: status "Does not answer".
LabelValue NotAnsweringLine();

// Application name, " : ", computer name, " - ", string `textId`.
QString ReportHeader(const QString& applicationName, const QString& computerName, unsigned textId);
// The machine's name as reports show it: at most 15 characters.
QString ComputerName();

// Where one label/value line is drawn: the value starts 320 units right of the label's end,
// the line is as high as the taller text and reserves label + value + 580 units of width.
struct LabelValueLayout
{
    QPoint labelAt;
    QPoint valueAt;
    QSize size;
    QPoint next; // the start of the following line
};
LabelValueLayout LayOutLabelValue(QPoint start, QSize labelSize, QSize valueSize);

}  // namespace DiskTexts
