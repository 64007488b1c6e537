// The drive objects: one per drive position, present or not. A drive object describes its
// drive (where its bytes are, its sector size, geometry and sector count, and the texts that
// report it) and opens the sector view window on it; it never reads or writes sectors itself.
#pragma once

#include "base/GenericClass.h"
#include "disk/DiskTexts.h"
#include "disk/DriveExamination.h"
#include "platform/DriveMap.h"
#include "platform/DriveSource.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGenericDisk;

// The window that shows a drive's sectors, as the drive sees it. The sector view lives in a
// layer above the drives: it installs the factory that makes it (CGenericDisk::SetViewFactory),
// and the drive owns the window while it is open.
class CDiskView
{
public:
    virtual ~CDiskView() = default;
    // Whether the window was built; one that could not open its device deletes itself.
    virtual bool IsOpen() const = 0;
    // Raises and activates the open window.
    virtual void BringForward() = 0;
};

// Makes the view of `disk` in `parent` (the main window). User-interface thread only.
using DiskViewFactory = std::function<CDiskView*(QWidget* parent, CGenericDisk* disk)>;

// The abstract drive. Every device query happens in Refresh, which opens what it needs for
// the length of the query only: the object keeps no handle. User-interface thread only.
class CGenericDisk : public CGenericClass
{
public:
    // `parent` is the window holding the drive's selector, or null for a drive without one
    // (the text report).
    CGenericDisk(int nIndex, QWidget* parent);
    // The concrete drives delete their open sector view window (CloseView) first.
    ~CGenericDisk() override;

    // Opens the sector view window on the drive (or brings the open one forward) and disables
    // the selector while it is open. Returns 1, doing nothing, when the drive has no
    // sectors or no view factory is installed; else 0.
    int Execute() override;
    // The factory Execute uses for every drive; the application installs it at start.
    static void SetViewFactory(DiskViewFactory factory);
    // The drive's label/value lines through PrintLabelValue; 0 by 0 for an absent drive.
    QSize PrintItem(QPainter* painter, QPoint* pos, const QFont* labelFont, const QFont* valueFont, int& a, int& b,
                    bool draw) override;

    // Appends the drive's plain-text block (lines ended by "\r\n") when the drive is present.
    bool AppendReport(QString& text);
    // The label/value lines of the drive, in report and print order.
    virtual std::vector<DiskTexts::LabelValue> Lines() const = 0;
    // Examines the drive again from a snapshot of its own (RefreshFrom).
    virtual void Refresh();
    // Examines the drive from `snapshot`, the one of the whole refresh, and enables the
    // selector exactly when it is present. May block on a slow device: the main window
    // examines in the background (CDiskExaminer) and applies the answers instead. The base
    // version only sets the selector from m_bPresent.
    virtual void RefreshFrom(const CDriveSnapshot& snapshot);
    // The drive did not answer its examination in time: present, every value unknown, and a
    // status line that says so, until an answer comes. The concrete drives also forget their
    // values.
    virtual void MarkNotAnswering();
    // The drive's path for people: "/dev/sdb", "/dev/sdb1", an image file or a partition inside
    // one. Empty when the position has no drive.
    virtual QString GetDevicePath();
    // What the readers open: the device or image and the byte window of the drive on it.
    virtual CDriveSource GetSource() const;
    virtual QString GetShortName() = 0;
    virtual std::uint8_t GetFileSystemKind() = 0;
    virtual std::uint64_t GetCylinders() = 0;
    virtual std::uint64_t GetTracksPerCylinder() = 0;
    virtual std::uint64_t GetSectorsPerTrack() = 0;
    virtual std::uint32_t GetBytesPerSector() = 0;
    virtual std::uint64_t GetTotalSectors() = 0;

    // The transfer-rate figure of m_Performance, or "Unknow".
    CExtString& GetTransferRate(CExtString& text) const;

    // Draws (`draw`) or measures one label/value line at *pos, in the painter's logical units:
    // the label in `labelFont`, the value 320 units right of the label's end in `valueFont`
    // (either font may be null: the painter's font is used). Moves pos down by the line's
    // height and returns the line's size (label + value + 580, the taller text's height).
    static QSize PrintLabelValue(QPainter* painter, QPoint* pos, const QFont* labelFont, const QString& label,
                                 const QFont* valueFont, const QString& value, bool draw);

    // Application name, " : ", computer name, " - " and string `nTextId`: the section headers
    // of the printed report.
    static QString GetReportHeader(unsigned nTextId);

    bool m_bPresent = false;
    int m_nIndex = 0;
    // Set by Execute; the view window clears it when it is destroyed.
    CDiskView* m_pView = nullptr;
    // Zero until a performance query answers.
    CDiskPerformance m_Performance;
    // Set by MarkNotAnswering, cleared by the next answer.
    bool m_bNotAnswering = false;
    // Set while an examination of the drive runs and it has not answered it yet.
    bool m_bExamining = false;
    // The damage its last examination found in its structures; cleared when it does not answer.
    std::vector<Structure::CFinding> m_Findings;

protected:
    // Where the drive was found by its last examination.
    void SetLocation(const CDriveSource& source, const QString& devicePath);
    // The status line of a drive that did not answer, after its own lines.
    void AddStatusLine(std::vector<DiskTexts::LabelValue>& lines) const;
    // One line per finding of the last examination, after its own lines; none when clean.
    void AddFindingLines(std::vector<DiskTexts::LabelValue>& lines) const;

    // Shows the information panel `TPanel` of `disk` (this drive) at the screen point, held
    // by the selector until the right button is released; nothing when its template fails.
    template <class TPanel, class TDisk>
    void ShowPanel(TDisk& disk, const QPoint& screenPoint)
    {
        if (!m_pButton)
            return;
        auto panel = std::make_unique<TPanel>(m_pParent, screenPoint);
        if (!panel->IsBuilt())
            return;
        TPanel* shown = panel.get();
        m_pButton->SetPopup(panel.release());
        shown->Fill(disk);
    }

    // Deletes the open sector view window, which may first offer to write a changed sector
    // and so asks the drive for its names: the concrete destructors call it while the
    // drive is still whole.
    void CloseView();

    CDriveSource m_Source;
    QString m_strDevicePath;
};
