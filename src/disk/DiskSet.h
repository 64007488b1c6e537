// The drive objects of all 36 positions: the one place that makes them.
#pragma once

#include "disk/GenericDisk.h"

#include <QString>
#include <memory>
#include <span>
#include <vector>

class QWidget;

// One object per position, present or not: physical positions 0 to 9, then the letters A to
// Z, each bound to its selector of `parent` (none without a parent). All are examined from
// one snapshot taken now, or, with examine false, left unexamined (absent, selectors
// disabled) for a background examination (CDiskExaminer) to fill in.
std::vector<std::unique_ptr<CGenericDisk>> CreateAllDisks(QWidget* parent, bool examine = true);

// The plain-text blocks of the present drives among `disks`, in order, with lines ended by
// `lineEnd`; null entries are skipped.
QString StatusReportText(std::span<CGenericDisk* const> disks, const QString& lineEnd = QStringLiteral("\r\n"));
