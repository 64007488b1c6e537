/*
 * Prints a hex dump in pages, either from the sector view's print dialog or for any caller that
 * supplies a CPrintDocument. PrintSectorDump measures the header and the dump without drawing,
 * derives the lines per page, then draws each range of lines between StartPage and EndPage.
 * CPrinterDocument maps those calls onto a QPainter and a QPrinter, where beginning to paint
 * already opens a page. A failed page or EndDoc call leads to Abort and a false result.
 */
#include "tools/print/PrintEdt.h"

#include "base/MessageBox.h"
#include "base/OwnedDialog.h"
#include "tools/print/GenericPrt.h"
#include "tools/print/PrintLayout.h"
#include "view/HexEdit.h"
#include "view/ViewDisk.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPrinter>

namespace {

constexpr unsigned kHelpText = 2101;

// The height of an item's framed title block: 0.8 + 1.4 title heights.
int TitleBlockHeight(QPainter* painter)
{
    // The width passed on is 0 because the height of the block does not depend on it.
    const int height = QFontMetrics(CPrintLayout::MakeFont(CPrintLayout::FontUse::ItemTitle), painter->device()).height();
    return PrintPage::PlaceFramedTitle(QPoint(0, 0), QSize(0, height)).height;
}

}  // namespace

// A painter still active here means that neither EndDoc nor Abort was reached, so the job is
// dropped instead of being finished half printed.
CPrinterDocument::~CPrinterDocument()
{
    if (m_painter.isActive())
        Abort();
}

QPainter* CPrinterDocument::StartDoc(const QString& documentName)
{
    m_printer.setDocName(documentName);
    if (!m_painter.begin(&m_printer))
        return nullptr;
    // QPainter::begin opens the first page itself. The flag makes the first StartPage use that
    // page; calling newPage there would leave a blank sheet in front.
    m_bPageOpen = true;
    return &m_painter;
}

// For three pages newPage runs twice: the first call finds the page already open, and the other
// two follow an EndPage that cleared the flag.
bool CPrinterDocument::StartPage()
{
    if (m_bPageOpen)
        return m_printer.printerState() != QPrinter::Error;
    m_bPageOpen = true;
    return m_printer.newPage();
}

bool CPrinterDocument::EndPage()
{
    // Nothing is sent here. The page is closed by the next newPage or by the painter's end.
    m_bPageOpen = false;
    return m_printer.printerState() != QPrinter::Error;
}

bool CPrinterDocument::EndDoc()
{
    // The painter ends first, because finishing the output can itself put the printer into the
    // error state tested next.
    return m_painter.end() && m_printer.printerState() != QPrinter::Error;
}

void CPrinterDocument::Abort()
{
    // The printer is aborted while the painter is still active, since ending the painter first
    // would complete the job. After a failed EndDoc the painter may already have ended, hence the
    // test.
    m_printer.abort();
    if (m_painter.isActive())
        m_painter.end();
}

bool PrintSectorDump(CPrintDocument& document, const QString& documentName, const QString& title, CHelpWnd* hexEdit,
                     int copies)
{
    QPainter* painter = document.StartDoc(documentName);
    if (!painter)
        return false;
    CPrintLayout layout;
    for (int copy = 0; copy < copies; ++copy) {
        int pageNumber = 1;
        PrintPage::CRect area;
        QPoint pos;
        // Measuring leaves the page number at 1 and fills in the print area and the position below
        // the header.
        layout.PrintPageHeader(painter, area, pos, title, pageNumber, false);
        const int headerHeight = layout.Extent().totalHeight;
        const int headerAdvance = pos.y() - area.top;
        int firstLine = 0;
        int lastLine = 0;
        // The last line is read back from this call, and the line count comes from it.
        layout.PrintWindowItem(painter, hexEdit, firstLine, lastLine, false);
        const int itemHeight = layout.Extent().totalHeight;
        const int lineCount = lastLine + 1;
        const int titleHeight = TitleBlockHeight(painter);
        // The measured item includes its title block, which is taken off first. With a block of
        // 572 units and 32 lines in an item of 7612, a line is (7612 - 572) / 32 = 220. An item
        // without lines gives 0 and avoids the division.
        const int lineHeight = lineCount > 0 ? (itemHeight - titleHeight) / lineCount : 0;
        const int linesPerPage = PrintPage::LinesPerPage(area.Height(), headerHeight, lineCount, itemHeight,
                                                         headerAdvance, titleHeight, lineHeight);
        for (const PrintPage::CLineRange& range : PrintPage::PageRanges(lastLine, linesPerPage)) {
            if (!document.StartPage()) {
                document.Abort();
                return false;
            }
            // Drawing the header also sets the position back to the top of the new page and
            // advances the page number.
            layout.PrintPageHeader(painter, area, pos, title, pageNumber, true);
            int first = range.first;
            int last = range.last;
            layout.PrintWindowItem(painter, hexEdit, pos, first, last, true);
            if (!document.EndPage()) {
                document.Abort();
                return false;
            }
        }
    }
    if (!document.EndDoc()) {
        document.Abort();
        return false;
    }
    return true;
}

CPrintEdt::CPrintEdt(CViewDisk* view, const QString& templateName, CHexEdit* hexEdit)
    : CGenericClass(view), m_pView(view), m_strTemplate(templateName), m_pHexEdit(hexEdit)
{
}

int CPrintEdt::Execute()
{
    EnableSelector(false);
    // Stays -1 on cancel, on a failed print and when the view has gone. In that last case the
    // return must come before any member is used, so the selector is not enabled again.
    int result = -1;
    {
        COwnedDialog<CGenericPrt> dialog(m_strTemplate, m_pView);
        const int answer = dialog->DoModal();
        // The view went while the dialog was open, and this action with it.
        if (dialog.Gone())
            return result;
        if (answer == QDialog::Accepted) {
            // The sector shown cannot change while it prints.
            m_pView->setEnabled(false);
            const QString documentName = QCoreApplication::applicationName() + QStringLiteral(": ") +
                                         m_pView->GetFileStem();
            const std::optional<QString> failure = CGenericPrt::Print(dialog->GetPrinter(), [&](QPrinter& printer) {
                const std::unique_ptr<CPrintDocument> document = MakeDocument(printer);
                return PrintSectorDump(*document, documentName, m_pView->GetPrintTitle(), m_pHexEdit,
                                       dialog->GetCopies());
            });
            // Enabled again before the outcome is looked at, so that success and failure both
            // leave the view usable.
            m_pView->setEnabled(true);
            if (failure)
                CMessageBox::Stop(m_pView, *failure);
            else
                result = 0;
        }
    }
    EnableSelector(true);
    return result;
}

CExtString& CPrintEdt::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}

// Virtual, so a derived class can have the same pages drawn into another kind of document.
std::unique_ptr<CPrintDocument> CPrintEdt::MakeDocument(QPrinter& printer)
{
    return std::make_unique<CPrinterDocument>(printer);
}
