/*
 * Prints the report of the drives, either from the window through the print dialog or from the
 * command line into a PDF file. Both ways end in CPrintDsk::PrintReport, which sorts the drives
 * into physical and logical, measures each, has ReportPages::Paginate share them out over pages
 * and then draws those pages once per copy. Measuring and drawing use the same layout calls, told
 * apart by a flag, so the heights given to Paginate must come from the texts that are drawn later.
 * The window reports a failure in a message box, the command on the console and in its exit code.
 */
#include "tools/print/PrintDsk.h"

#include "base/Console.h"
#include "base/MessageBox.h"
#include "base/OwnedDialog.h"
#include "disk/DiskReport.h"
#include "disk/DiskSet.h"
#include "disk/DiskTexts.h"
#include "disk/LogicalDisk.h"
#include "disk/PhysicalDisk.h"
#include "platform/DriveMap.h"
#include "tools/print/GenericPrt.h"
#include "tools/print/PdfOutput.h"
#include "tools/print/PrintLayout.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>
#include <memory>

namespace {

constexpr unsigned kHelpText = 2001;
constexpr unsigned kPhysicalHeader = 1962;
constexpr unsigned kLogicalHeader = 1805;
constexpr int kExitSuccess = 0;
constexpr int kExitError = 2;

using Console::Complain;

}  // namespace

namespace ReportPages {

// Works on heights alone and needs no painter. With an area of 1000, a header ending at 100 and
// heights 400, 400 and 300, y goes to 500 and 900; 900 + 300 exceeds 1000, so the third item opens
// a second page. An item that ends exactly at 1000 still fits.
std::vector<Page> Paginate(int areaHeight, int headerBottom, const std::vector<int>& physicalHeights,
                           const std::vector<int>& logicalHeights)
{
    std::vector<Page> pages;
    const auto lay = [&](Section section, const std::vector<int>& heights) {
        // The page is there before the first item, so a section without drives still gets a page
        // with its header, and pages.back() is valid in the loop.
        pages.push_back({section, {}});
        int y = headerBottom;
        for (int item = 0; item < static_cast<int>(heights.size()); ++item) {
            // A drive that does not fit below the previous one starts a new page; one
            // that does not fit on an empty page either is drawn there all the same.
            if (areaHeight < y + heights[item] && !pages.back().items.empty()) {
                pages.push_back({section, {}});
                y = headerBottom;
            }
            // Items are indexes within their own section and start again at 0 for the next one.
            pages.back().items.push_back(item);
            y += heights[item];
        }
    };
    lay(Section::Physical, physicalHeights);
    lay(Section::Logical, logicalHeights);
    return pages;
}

}  // namespace ReportPages

// Serves both passes: with `draw` false it only measures, and the caller then reads the height
// from layout.Extent(). The extent is reset first so that the height is that of this line alone.
void PrintStillExamined(CPrintLayout& layout, QPainter* painter, QPoint& pos, int count, bool draw)
{
    const QFont font = CPrintLayout::MakeFont(CPrintLayout::FontUse::ItemTitle);
    layout.ResetExtent(painter);
    layout.PrintFramedTitle(painter, pos, &font, DiskTexts::StillExaminedText(count), draw);
    layout.EndItem(pos);
}

CPrintDsk::CPrintDsk(QWidget* parent, const QString& templateName, CGenericDisk** disks, int nDisks)
    : CGenericClass(parent), m_lpszTemplate(templateName), m_ppDisks(disks), m_nDisks(nDisks)
{
}

CExtString& CPrintDsk::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}

int CPrintDsk::Execute()
{
    EnableSelector(false);
    {
        COwnedDialog<CGenericPrt> dialog(m_lpszTemplate, m_pParent);
        const int answer = dialog->DoModal();
        // The dialog can be destroyed while it runs, together with its parent window. Return at
        // once then, touching neither the dialog, the parent nor the selector.
        if (dialog.Gone())
            return 0;
        if (answer == QDialog::Accepted) {
            // The dialog has closed and no longer blocks its parent, so the window is disabled for
            // as long as the printing lasts.
            if (m_pParent)
                m_pParent->setEnabled(false);
            const std::optional<QString> failure = CGenericPrt::Print(dialog->GetPrinter(), [&](QPrinter& printer) {
                // Copies are passed separately because the dialog leaves the printer itself at one
                // copy.
                return PrintReport(printer, m_ppDisks, m_nDisks, dialog->GetCopies());
            });
            if (m_pParent)
                m_pParent->setEnabled(true);
            if (failure)
                CMessageBox::Stop(m_pParent, *failure);
        }
    }
    EnableSelector(true);
    return 0;
}

// Gives false when the painter cannot start, a page cannot be added or the document cannot be
// finished. `copies` repeats the whole document.
bool CPrintDsk::PrintReport(QPrinter& printer, CGenericDisk* const* disks, int nDisks, int copies)
{
    std::vector<CGenericDisk*> sections[2];
    const int stillExamined = DrivesBeingExamined(std::span<CGenericDisk* const>(disks, static_cast<std::size_t>(nDisks)));
    for (int n = 0; n < nDisks; ++n) {
        CGenericDisk* disk = disks[n];
        if (!disk || !disk->m_bPresent)
            continue;
        // The order of the array is kept within each section. A disk of neither class is left out.
        if (dynamic_cast<CPhysicalDisk*>(disk))
            sections[0].push_back(disk);
        else if (dynamic_cast<CLogicalDisk*>(disk))
            sections[1].push_back(disk);
    }
    const QString headers[2] = {CGenericDisk::GetReportHeader(kPhysicalHeader),
                                CGenericDisk::GetReportHeader(kLogicalHeader)};

    printer.setDocName(QCoreApplication::applicationName() + QStringLiteral(": "));
    QPainter painter;
    if (!painter.begin(&printer))
        return false;

    // Every page has the same header height, and the drives are measured once: their texts
    // do not change while the document is made.
    CPrintLayout layout;
    PrintPage::CRect area;
    QPoint belowHeader;
    int pageNumber = 1;
    // Draws nothing, but fills `area` and `belowHeader`, which Paginate needs. The painter must
    // already be active on the printer, as the measures depend on that device.
    layout.PrintPageHeader(&painter, area, belowHeader, headers[0], pageNumber, false);
    std::vector<int> heights[2];
    for (int section = 0; section < 2; ++section)
        for (CGenericDisk* disk : sections[section]) {
            int a = 0;
            int b = 0;
            layout.PrintClassItem(&painter, disk, a, b, false);
            heights[section].push_back(layout.Extent().totalHeight);
        }
    // The line of the drives still being examined comes last, placed as one more item.
    if (stillExamined > 0) {
        QPoint origin;
        PrintStillExamined(layout, &painter, origin, stillExamined, false);
        // This height has no drive in sections[1]. With three logical drives it becomes item 3,
        // one past the last drive, and that is how the drawing loop recognises it.
        heights[1].push_back(layout.Extent().totalHeight);
    }
    const std::vector<ReportPages::Page> pages =
        ReportPages::Paginate(area.Height(), belowHeader.y(), heights[0], heights[1]);

    // Beginning the painter already opened the first page. The flag is set outside the copies
    // loop, so two copies of three pages ask for five new pages, and the second copy starts on a
    // page of its own.
    bool firstPage = true;
    for (int copy = 0; copy < copies; ++copy) {
        pageNumber = 1;
        for (const ReportPages::Page& page : pages) {
            if (!firstPage && !printer.newPage()) {
                painter.end();
                return false;
            }
            firstPage = false;
            const int section = page.section == ReportPages::Section::Physical ? 0 : 1;
            QPoint pos;
            layout.PrintPageHeader(&painter, area, pos, headers[section], pageNumber, true);
            for (int item : page.items) {
                int a = 0;
                int b = 0;
                if (item < static_cast<int>(sections[section].size()))
                    layout.PrintClassItem(&painter, sections[section][item], pos, a, b, true);
                else
                    PrintStillExamined(layout, &painter, pos, stillExamined, true);
            }
        }
    }
    // The document is finished here, so its result counts as much as that of the pages.
    return painter.end();
}

int PrintReportCommand(const std::vector<std::string>& arguments)
{
    std::optional<QString> output;
    int copies = 1;
    std::vector<std::string> paths;
    bool optionsEnded = false;
    for (std::size_t n = 0; n < arguments.size(); ++n) {
        const std::string& argument = arguments[n];
        // After "--" each argument is a name, even one spelled like an option.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--copies") {
            bool ok = false;
            // Without a following argument `ok` stays false, and the command is refused like one
            // with a bad number.
            const int value = n + 1 < arguments.size() ? QString::fromStdString(arguments[n + 1]).toInt(&ok) : 0;
            if (!ok || value < 1 || value > CGenericPrt::kMaxCopies) {
                Complain("--copies needs a number from 1 to 9999", "--copies attend un nombre de 1 à 9999");
                return kExitError;
            }
            copies = value;
            ++n;
        } else if (!output) {
            // The first plain argument is the output file, the later ones are drive paths:
            // "out.pdf --copies 2 a.img" writes two copies into out.pdf and attaches a.img.
            output = QString::fromStdString(argument);
        } else {
            paths.push_back(argument);
        }
    }
    if (!output || output->isEmpty()) {
        Complain("--print-report needs the PDF file to write", "--print-report attend le fichier PDF à écrire");
        return kExitError;
    }
    // Refused before the drives are examined: a disk image named in the place of the output
    // is a mistake to say at once.
    if (const std::optional<PdfOutput::CFailure> refused = PdfOutput::Check(*output)) {
        PdfOutput::Complain(*output, *refused);
        return kExitError;
    }
    // A path that cannot be attached or placed does not stop the report: the PDF is still made
    // from the other drives, and the exit code is 2.
    int exitCode = kExitSuccess;
    for (const std::string& failure : CDriveMap::Attach(paths)) {
        Console::Complain(QString::fromStdString(failure));
        exitCode = kExitError;
    }
    for (const std::string& path : CDriveMap::Unplaced()) {
        Console::Complain(DiskReport::UnplacedText(path));
        exitCode = kExitError;
    }
    // `disks` owns the drives and `order` only points at them in the same sequence, so `disks` has
    // to live until the report is written.
    const std::vector<std::unique_ptr<CGenericDisk>> disks = CreateAllDisks(nullptr);
    std::vector<CGenericDisk*> order;
    for (const auto& disk : disks)
        order.push_back(disk.get());

    // Never shown: it supplies a printer set up for PDF output, and without a template no controls
    // are built.
    CGenericPrt settings(std::nullopt, nullptr);
    // Calls PdfOutput::Write directly rather than CGenericPrt::Print, which would return the
    // message box text where the console needs the failure itself.
    const std::optional<PdfOutput::CFailure> failure = PdfOutput::Write(*output, [&](const QString& temporary) {
        settings.SetOutputFile(temporary);
        return CPrintDsk::PrintReport(settings.GetPrinter(), order.data(), static_cast<int>(order.size()), copies);
    });
    if (failure) {
        PdfOutput::Complain(*output, *failure);
        return kExitError;
    }
    return exitCode;
}
