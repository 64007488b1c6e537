// The drive objects of all 36 positions: the one place that makes them.
#pragma once

#include "disk/GenericDisk.h"

#include <QObject>
#include <QString>
#include <memory>
#include <span>
#include <vector>

class QWidget;

// One object per position, present or not: physical positions 0 to 9, then the letters A to
// Z, each bound to its selector of `parent` (none without a parent), made without reading a
// device. With `examine`, all are then examined from one snapshot taken now, each device on a
// thread of its own, and this waits for them (the command-line forms); without, they are left
// unexamined (absent, selectors disabled) for a background examination (CDiskExaminer).
std::vector<std::unique_ptr<CGenericDisk>> CreateAllDisks(QWidget* parent, bool examine = true);

// Tells the windows that show drives when drives took answers of an examination, or one
// started. User-interface thread only.
class CDiskEvents : public QObject
{
    Q_OBJECT
public:
    static CDiskEvents& Instance();
    void NotifyChanged() { emit changed(); }

signals:
    void changed();
};

// How many of `disks` have not answered the running examination yet.
int DrivesBeingExamined(std::span<CGenericDisk* const> disks);

// The plain-text blocks of the present drives among `disks`, in order, with lines ended by
// `lineEnd`; null entries are skipped.
QString StatusReportText(std::span<CGenericDisk* const> disks, const QString& lineEnd = QStringLiteral("\r\n"));
