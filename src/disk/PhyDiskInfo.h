// The information panel of a floppy drive or hard disk (template "PhyDiskInfo").
#pragma once

#include "disk/DiskInfo.h"

class CPhysicalDisk;

class CPhyDiskInfo : public CDiskInfo
{
    Q_OBJECT
public:
    CPhyDiskInfo(QWidget* parent, const QPoint& screenPoint);

    // The drive's rows and title as they stand now; nothing is examined again.
    void Fill(CPhysicalDisk& disk);
};
