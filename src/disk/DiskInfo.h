// The drive information panel: a small captioned window that a drive's selector shows beside
// the pointer while the right button is held on it, listing what the drive object knows.
// CPhyDiskInfo and CLogDiskInfo give the two layouts; the rows come from DiskInfoRows.
#pragma once

#include "disk/DiskInfoRows.h"

#include <QBrush>
#include <QDialog>
#include <QPoint>
#include <vector>

class CDiskInfo : public QDialog
{
    Q_OBJECT
public:
    // Builds the panel from the template `templateName` with `parent` (the window holding the
    // selector) as its owner and places it above every window at `screenPoint` + (10, 10),
    // keeping its size. It is shown by the selector that registers it.
    CDiskInfo(QWidget* parent, const QPoint& screenPoint, const QString& templateName);
    ~CDiskInfo() override;

    // Whether the template could be loaded; a panel without one is not shown.
    bool IsBuilt() const { return m_bBuilt; }

    // Sets every row's label and value, the value colours and the caption; the screen
    // reader's text of the panel is the same text.
    void Fill(const QString& caption, const std::vector<DiskInfoRows::Row>& rows);

    // The hollow brush behind the coloured values, so that their background is not painted.
    QBrush m_brush;

private:
    bool m_bBuilt = false;
};
