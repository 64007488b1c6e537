#include "disk/DiskInfoRows.h"

#include "base/ExtString.h"
#include "disk/DriveCheck.h"

#include <QStringList>
#include <algorithm>
#include <iterator>

namespace DiskInfoRows {

namespace {

// The static controls of a row: the label control, its string, the value control.
struct RowControls
{
    int labelControlId;
    unsigned labelStringId;
    int valueControlId;
    ValueColour colour;
};

// The report line that the physical panel has no row for.
constexpr unsigned kPhysicalDiskTypeLabel = 1956;

constexpr RowControls kPhysicalRows[] = {
    {1930, 1950, 1940, ValueColour::Default},   // location
    {1931, 1951, 1941, ValueColour::DarkBlue},  // disk reference
    {1932, 1952, 1942, ValueColour::DarkGreen}, // cylinders
    {1933, 1953, 1943, ValueColour::DarkGreen}, // tracks per cylinder
    {1934, 1954, 1944, ValueColour::DarkGreen}, // sectors per track
    {1935, 1955, 1945, ValueColour::DarkGreen}, // bytes per sector
    {1937, 1957, 1947, ValueColour::Default},   // transfer rate
};

constexpr RowControls kLogicalRows[] = {
    {1732, 1772, 1752, ValueColour::DarkBlue},  // volume label
    {1733, 1773, 1753, ValueColour::DarkBlue},  // serial number
    {1730, 1770, 1750, ValueColour::DarkGreen}, // partition type and file system
    {1734, 1774, 1754, ValueColour::DarkGreen}, // partition length
    {1731, 1771, 1751, ValueColour::DarkGreen}, // drive type
    {1735, 1775, 1755, ValueColour::DarkGreen}, // longest file name
    {1736, 1776, 1756, ValueColour::DarkGreen}, // preserves case
    {1737, 1777, 1757, ValueColour::DarkGreen}, // case sensitive
    {1738, 1778, 1758, ValueColour::DarkGreen}, // stores Unicode
    {1739, 1779, 1759, ValueColour::DarkGreen}, // sectors per cluster
    {1740, 1780, 1760, ValueColour::DarkGreen}, // bytes per sector
    {1741, 1781, 1761, ValueColour::DarkGreen}, // free clusters
    {1742, 1782, 1762, ValueColour::DarkGreen}, // total clusters
    {1743, 1783, 1763, ValueColour::Default},   // transfer rate
};

template <std::size_t N>
std::vector<Row> RowsOf(const RowControls (&table)[N], const std::vector<DiskTexts::LabelValue>& lines)
{
    std::vector<Row> rows;
    rows.reserve(N);
    for (const RowControls& controls : table) {
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const DiskTexts::LabelValue& candidate) {
            return candidate.labelId == controls.labelStringId;
        });
        rows.push_back({controls.labelControlId, controls.labelStringId, controls.valueControlId,
                        line != lines.end() ? line->value : QString(CExtString().SetUnknown()), controls.colour});
    }
    int control = kFirstFindingControl;
    for (const DiskTexts::LabelValue& line : lines) {
        if (line.labelId != DriveCheck::kLabelFinding || control + 1 > kLastFindingControl)
            continue;
        rows.push_back({control, line.labelId, control + 1, line.value, ValueColour::DarkRed});
        control += 2;
    }
    return rows;
}

template <std::size_t N>
QString ExtraTextOf(const RowControls (&table)[N], const std::vector<DiskTexts::LabelValue>& lines)
{
    QStringList extra;
    for (const DiskTexts::LabelValue& line : lines) {
        const bool hasRow = line.labelId == DriveCheck::kLabelFinding ||
                            std::any_of(std::begin(table), std::end(table),
                                        [&](const RowControls& row) { return row.labelStringId == line.labelId; });
        if (!hasRow)
            extra.append(line.value);
    }
    return extra.join(QStringLiteral(" - "));
}

}  // namespace

std::vector<Row> PhysicalRows(const std::vector<DiskTexts::LabelValue>& lines)
{
    return RowsOf(kPhysicalRows, lines);
}

std::vector<Row> LogicalRows(const std::vector<DiskTexts::LabelValue>& lines)
{
    return RowsOf(kLogicalRows, lines);
}

QString PhysicalExtraText(const std::vector<DiskTexts::LabelValue>& lines)
{
    // The panel has no disk type row by design: that line is not an extra.
    std::vector<DiskTexts::LabelValue> others;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(others),
                 [](const DiskTexts::LabelValue& line) { return line.labelId != kPhysicalDiskTypeLabel; });
    return ExtraTextOf(kPhysicalRows, others);
}

QString LogicalExtraText(const std::vector<DiskTexts::LabelValue>& lines)
{
    return ExtraTextOf(kLogicalRows, lines);
}

QString AccessibleText(const QString& caption, const std::vector<Row>& rows)
{
    QString text = caption + QLatin1Char('\n');
    for (const Row& row : rows)
        text += CExtString(row.labelStringId).trimmed() + QLatin1Char(' ') + row.value.trimmed() + QLatin1Char('\n');
    return text;
}

QString Caption(const QString& title, const QString& extra)
{
    return extra.isEmpty() ? title : title + QStringLiteral(" - ") + extra;
}

}  // namespace DiskInfoRows
