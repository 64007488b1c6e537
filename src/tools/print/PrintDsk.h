// The printed status report: the action of the main window's selector 2000, which prints the
// present physical drives and then the present lettered drives through the print dialog, and
// `sectorix --print-report`, which prints the same pages into a PDF file without a dialog.
#pragma once

#include "base/GenericClass.h"

#include <QString>
#include <string>
#include <vector>

class CGenericDisk;
class CPrintLayout;
class QPainter;
class QPrinter;

namespace ReportPages {

enum class Section { Physical, Logical };

// One page of the report: the section whose header it repeats and the drives drawn on it
// (indices into that section's list), top to bottom.
struct Page
{
    Section section = Section::Physical;
    std::vector<int> items;
    friend bool operator==(const Page&, const Page&) = default;
};

// The pages of one copy. Drives are placed one below the other from `headerBottom` (the
// position below the page header); a drive whose measured height would take it below
// `areaHeight` starts a new page of its section. The logical drives always start on a page of
// their own, and each section has at least one page, also without drives. Window-free.
std::vector<Page> Paginate(int areaHeight, int headerBottom, const std::vector<int>& physicalHeights,
                           const std::vector<int>& logicalHeights);

}  // namespace ReportPages

// Lays out, as a framed line at `pos` (moved below it), how many drives the running
// examination still waits for: the last item of the reports while it runs.
void PrintStillExamined(CPrintLayout& layout, QPainter* painter, QPoint& pos, int count, bool draw);

class CPrintDsk : public CGenericClass
{
public:
    // `templateName`: the print dialog's template ("print"); `disks`: the main window's
    // combined list of `nDisks` drives (not owned).
    CPrintDsk(QWidget* parent, const QString& templateName, CGenericDisk** disks, int nDisks);

    CExtString& GetHelpText(CExtString& text) override;
    // Asks for the printer and the copies, then prints the report with the main window
    // disabled; a print that failed shows why in a message box. Returns 0.
    int Execute() override;

    // Prints `copies` complete sets of the report pages of the drives of `disks` present
    // now into `printer`, as one document, with a last line that says how many drives are
    // still being examined while an examination runs. False when the document or a page could not be
    // started; printing then stops.
    static bool PrintReport(QPrinter& printer, CGenericDisk* const* disks, int nDisks, int copies);

    QString m_lpszTemplate;
    CGenericDisk** m_ppDisks = nullptr;
    int m_nDisks = 0;
};

// `sectorix --print-report OUT.pdf [--copies N] [FILE|DEVICE ...]`: attaches the paths and
// prints the report of every present drive into OUT.pdf, which must be missing or a PDF file
// (PdfOutput), replacing it only once the whole document is written. Returns 0 when printed,
// 2 on a usage error, an output refused or that could not be written (the reason on stderr),
// or a path that could not be attached or got no position (as `--report`, the report of the
// other drives is printed all the same).
int PrintReportCommand(const std::vector<std::string>& arguments);
