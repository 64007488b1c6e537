// The information panel of a lettered drive (template "LogDiskInfo").
#pragma once

#include "disk/DiskInfo.h"

class CLogicalDisk;

class CLogDiskInfo : public CDiskInfo
{
    Q_OBJECT
public:
    CLogDiskInfo(QWidget* parent, const QPoint& screenPoint);

    // The drive's rows and title as they stand now; nothing is examined again.
    void Fill(CLogicalDisk& disk);
};
