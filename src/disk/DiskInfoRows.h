// The rows of the drive information panels, window-free: which report line each panel row
// shows, in which controls and in which colour. The values are the drive's own report lines
// (DiskTexts), so that the panel, the on-screen and printed reports and `--report` show the
// same texts.
#pragma once

#include "disk/DiskTexts.h"

#include <vector>

namespace DiskInfoRows {

inline constexpr int kFirstFindingControl = 5000;
inline constexpr int kLastFindingControl = 5199;

// How a panel row's value is coloured; labels always keep the default colour.
enum class ValueColour { Default, DarkBlue, DarkGreen, DarkRed };

// One row of a panel: its two static controls and what they show.
struct Row
{
    int labelControlId = 0;
    unsigned labelStringId = 0;
    int valueControlId = 0;
    QString value;
    ValueColour colour = ValueColour::Default;

    friend bool operator==(const Row&, const Row&) = default;
};

// The seven rows of the physical panel (template "PhyDiskInfo"), top to bottom, from the
// drive's report lines (the panel has no disk type row). A line missing from `lines`
// reads "Unknow". After the template's rows, one row per finding of the drive's structures
// (dark red), in controls the template does not have (ids from kFirstFindingControl, label
// and value in turn): the panel adds them below its own.
std::vector<Row> PhysicalRows(const std::vector<DiskTexts::LabelValue>& lines);
// The fourteen rows of the logical panel (template "LogDiskInfo"), top to bottom.
std::vector<Row> LogicalRows(const std::vector<DiskTexts::LabelValue>& lines);

// The values of the lines of `lines` that the physical (or logical) panel has no row for, such
// as the status of a drive that does not answer, joined by " - ": the panel shows them in its
// caption after the title. Empty when every line has its row.
QString PhysicalExtraText(const std::vector<DiskTexts::LabelValue>& lines);
QString LogicalExtraText(const std::vector<DiskTexts::LabelValue>& lines);
// The panel's caption: the drive's title, then " - " and `extra` when there is any.
QString Caption(const QString& title, const QString& extra);

// The panel as one text for screen readers: the caption, then one "label value" line per
// row (label blanks trimmed), lines ended by "\n".
QString AccessibleText(const QString& caption, const std::vector<Row>& rows);

}  // namespace DiskInfoRows
