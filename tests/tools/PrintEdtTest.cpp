// Printing the dump of the sector view window: pages, page numbers, copies and failures,
// on a real window over an image file, read back from PDF output with poppler.
#include "tools/print/GenericPrt.h"
#include "tools/print/PrintEdt.h"
#include "tools/ViewToolSet.h"

#include "ModalHand.h"
#include "ToolViewTest.h"
#include "tools/PdfWords.h"
#include "base/TemplateDialog.h"
#include "support/Fixtures.h"
#include "support/QtPrint.h"
#include "view/HexEdit.h"
#include "view/ViewDisk.h"
#include "view/ViewDiskSupport.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace {

// The expected title "Sector 37 - Head 3 - Track 1" and the document name "2-S037H03C0001" below
// belong to this sector and must change with it.
constexpr std::uint64_t kShownSector = 1234;
// 32 lines of 16 bytes make up one sector of 512 bytes.
constexpr int kDumpLines = 32;

// The dump lines of a page: offset -> the 16 bytes printed after it.
std::map<int, QStringList> DumpLines(const CPdfText& text, int page)
{
    // Static, so the pattern is compiled once. It takes exactly five digits, which keeps headers
    // and titles out.
    static const QRegularExpression offset(QStringLiteral("^[0-9]{5}$"));
    std::map<int, QStringList> lines;
    for (const QString& line : text.Lines(page)) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // An offset and 16 bytes make 17 words. Whatever is printed after the bytes only adds
        // words, and mid(1, 16) drops them. The offset is decimal: "00496" becomes the key 496.
        if (words.size() >= 17 && offset.match(words[0]).hasMatch())
            lines[words[0].toInt()] = words.mid(1, 16);
    }
    return lines;
}

// The 16 bytes from `offset` as the dump prints them: two upper-case digits each, so 10 becomes
// "0A". There is no range check, so `offset` + 16 must not exceed the size of the sector.
QStringList HexWords(const std::vector<std::uint8_t>& sector, int offset)
{
    QStringList words;
    for (int i = offset; i < offset + 16; ++i)
        words.append(QStringLiteral("%1").arg(sector[i], 2, 16, QLatin1Char('0')).toUpper());
    return words;
}

// What a watched document saw.
struct CPrintNotes
{
    QString documentName;
    // Counts the pages that were asked for, so a page that then failed is included.
    int pages = 0;
    bool ended = false;
    bool aborted = false;
    std::vector<bool> viewEnabled;  // at each page
};

// A document that passes every call to a real one, noting what the window looked like
// at each page, and fails the page `failingPage` (1-based, over the whole document).
class CWatchedDocument : public CPrintDocument
{
public:
    // Keeps references to the printer and the notes, so both must outlive the document. The notes
    // belong to the action for that reason: the test reads them after the print.
    CWatchedDocument(QPrinter& printer, QWidget* view, int failingPage, CPrintNotes& notes)
        : m_real(printer), m_pView(view), m_nFailingPage(failingPage), m_notes(notes)
    {
    }
    QPainter* StartDoc(const QString& name) override
    {
        m_notes.documentName = name;
        return m_real.StartDoc(name);
    }
    // Notes come first, then the made-up failure. With `failingPage` 2 the second call counts to 2
    // and returns false without reaching the real document. The count is at least 1 here, so 0
    // means that no page fails.
    bool StartPage() override
    {
        ++m_notes.pages;
        m_notes.viewEnabled.push_back(m_pView->isEnabled());
        if (m_notes.pages == m_nFailingPage)
            return false;
        return m_real.StartPage();
    }
    bool EndPage() override { return m_real.EndPage(); }
    // Noted on the call itself, whatever the real document then returns.
    bool EndDoc() override
    {
        m_notes.ended = true;
        return m_real.EndDoc();
    }
    // Passed on as well, because the test afterwards checks what the real document left in the
    // output file.
    void Abort() override
    {
        m_notes.aborted = true;
        m_real.Abort();
    }

private:
    CPrinterDocument m_real;
    QWidget* m_pView;
    int m_nFailingPage;
    CPrintNotes& m_notes;
};

// The print action with its document watched (the real document needs no double: only
// the failing page is made up, since a PDF file does not fail between pages).
class CWatchedPrintEdt : public CPrintEdt
{
public:
    CWatchedPrintEdt(CViewDisk* view, int failingPage)
        : CPrintEdt(view, QStringLiteral("print"), view->m_pHexEdit), m_nFailingPage(failingPage)
    {
    }
    // Hands the print a watched document in place of the usual one, with the notes of this action.
    std::unique_ptr<CPrintDocument> MakeDocument(QPrinter& printer) override
    {
        return std::make_unique<CWatchedDocument>(printer, m_pView, m_nFailingPage, m_notes);
    }
    int m_nFailingPage;
    // Never reset, so each print that is to be judged needs a new action.
    CPrintNotes m_notes;
};

// Opens a window on one known sector for each test. PrintToPdf prints its dump without the dialog,
// and CheckPages verifies the frame of each page and returns the dump lines for the test to
// compare.
class PrintEdtTest : public CToolViewTest
{
protected:
    void SetUp() override
    {
        CToolViewTest::SetUp();
        OpenView({kShownSector}, kShownSector);
    }

    QString PdfPath(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Prints the view's dump into a PDF file of a page 8.5 inch wide and `heightInches` high.
    CPdfText PrintToPdf(const QString& path, double heightInches, int copies)
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        // Puts the origin at the corner of the paper instead of the printer's margins, so
        // positions read back from the PDF are relative to the sheet.
        printer.setFullPage(true);
        printer.setPageSize(QPageSize(QSizeF(8.5, heightInches), QPageSize::Inch));
        CPrinterDocument document(printer);
        // The PDF is read below while `document` and `printer` still exist, so the file must be
        // complete once this call returns.
        EXPECT_TRUE(PrintSectorDump(document, QStringLiteral("dump"), m_view->GetPrintTitle(), m_view->m_pHexEdit,
                                    copies));
        return ReadPdfText(path);
    }

    // Each page: the header at its place, the page number `expectedNumbers[page]`, the
    // footer and the framed title; returns the dump lines of every page.
    std::vector<std::map<int, QStringList>> CheckPages(const CPdfText& text, const std::vector<int>& expectedNumbers)
    {
        std::vector<std::map<int, QStringList>> pages;
        // EXPECT, since ASSERT cannot be used in a function that returns a value. The loop
        // therefore stops at the shorter of the two lists instead of running past one of them.
        EXPECT_EQ(text.pages.size(), expectedNumbers.size());
        for (std::size_t i = 0; i < text.pages.size() && i < expectedNumbers.size(); ++i) {
            // CPdfText counts pages from 1, the vectors here from 0.
            const int page = static_cast<int>(i) + 1;
            const CPdfWord* title = text.Find(page, QStringLiteral("sectorix"));
            EXPECT_TRUE(title) << "page " << page;
            if (title) {
                EXPECT_NEAR(title->xMin, 800, 20) << "page " << page;
                EXPECT_NEAR(title->yMin, 300, 40) << "page " << page;
            }
            EXPECT_TRUE(text.Lines(page).value(0).startsWith(QStringLiteral("sectorix : "))) << "page " << page;
            // The page number: the word at the top that ends at the print area's right edge.
            QString number;
            // The right edge lies 800 in from the paper's width, mirroring the title's 800 on the
            // left, and 300 is the same height as the title's. If no word ends there, `number`
            // stays empty and the comparison fails.
            for (const CPdfWord& word : text.OnPage(page))
                if (std::abs(word.xMax - (text.pages[i].width - 800)) < 20 && std::abs(word.yMin - 300) < 40)
                    number = word.text;
            EXPECT_EQ(number, QString::number(expectedNumbers[i])) << "page " << page;
            const CPdfWord* footer = text.Find(page, QStringLiteral("Printed"));
            EXPECT_TRUE(footer && footer->yMin > text.pages[i].height - 300) << "page " << page;
            EXPECT_TRUE(text.Find(page, QStringLiteral("Sector"))) << "page " << page;
            // Added even if a check above failed, so that the index in the result still matches
            // the page.
            pages.push_back(DumpLines(text, page));
        }
        return pages;
    }
};

}  // namespace

TEST_F(PrintEdtTest, ShortPagesSplitTheDumpIntoPowersOfTwo)
{
    // The lines that fit are rounded down to a power of two, so the 32 lines fill one, two or four
    // whole pages.
    const struct
    {
        double heightInches;
        int linesPerPage;
    } cases[] = {{11, 32}, {5, 16}, {3, 8}};
    const std::vector<std::uint8_t> sector = Shown();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heightInches << " inch pages");
        const CPdfText text = PrintToPdf(PdfPath("short.pdf"), c.heightInches, 1);
        ASSERT_TRUE(text.ok) << text.error.toStdString();
        // For the 3 inch page this is 32 / 8 = 4, which gives the page numbers 1 to 4.
        const int pageCount = kDumpLines / c.linesPerPage;
        std::vector<int> numbers;
        for (int i = 1; i <= pageCount; ++i)
            numbers.push_back(i);
        const std::vector<std::map<int, QStringList>> pages = CheckPages(text, numbers);
        for (std::size_t p = 0; p < pages.size(); ++p) {
            ASSERT_EQ(static_cast<int>(pages[p].size()), c.linesPerPage) << "page " << p + 1;
            int line = static_cast<int>(p) * c.linesPerPage;
            for (const auto& [offset, bytes] : pages[p]) {
                EXPECT_EQ(offset, line * 16);  // in order, each line once
                EXPECT_EQ(bytes, HexWords(sector, offset)) << "offset " << offset;
                ++line;
            }
        }
    }
}

TEST_F(PrintEdtTest, TwoCopiesAreTwoCompleteSetsEachFromPageOne)
{
    // A 5 inch page takes 16 lines, so each copy has two pages. The numbers 1, 2, 1, 2 show that
    // the copies come one after the other, not page by page.
    const CPdfText text = PrintToPdf(PdfPath("copies.pdf"), 5, 2);
    ASSERT_TRUE(text.ok) << text.error.toStdString();
    const std::vector<std::map<int, QStringList>> pages = CheckPages(text, {1, 2, 1, 2});
    // The loops below index up to pages[3], so a wrong count has to stop the test here.
    ASSERT_EQ(pages.size(), 4u);
    for (int copy = 0; copy < 2; ++copy) {
        // Counts every offset over the two pages of one copy, the second copy being pages[2] and
        // pages[3]. 32 offsets seen once each mean that nothing is missing or repeated.
        std::map<int, int> seen;
        for (int p = 0; p < 2; ++p)
            for (const auto& [offset, bytes] : pages[copy * 2 + p])
                ++seen[offset];
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kDumpLines)) << "copy " << copy + 1;
        for (const auto& [offset, count] : seen)
            EXPECT_EQ(count, 1) << "copy " << copy + 1 << " offset " << offset;
    }
}

TEST_F(PrintEdtTest, PrintSelectorPrintsThroughTheDialogIntoAFile)
{
    CGenericClass* action = m_view->ToolAction(CViewDisk::kPrintSelector);
    ASSERT_TRUE(action);
    auto* selector = CTemplateDialog::Control(m_view, CViewDisk::kPrintSelector);
    ASSERT_TRUE(selector && selector->isEnabled());
    const QString path = PdfPath("selector.pdf");
    bool selectorDisabledInDialog = false;
    // Execute blocks while its dialog is open, so the steps for the dialog must be set up
    // beforehand. The state of the selector is saved here and checked once Execute has returned.
    CModalHand hand({[&](QWidget* modal) {
        auto* dialog = qobject_cast<CGenericPrt*>(modal);
        ASSERT_TRUE(dialog);
        selectorDisabledInDialog = !selector->isEnabled();
        CTemplateDialog::Control<QLineEdit>(dialog, CGenericPrt::kCopies)->setText(QStringLiteral("2"));
        // Sends the print into a PDF file, so the test needs no real printer.
        dialog->SetOutputFile(path);
        CTemplateDialog::Control<QPushButton>(dialog, 1)->click();
    }});
    EXPECT_EQ(action->Execute(), 0);
    EXPECT_TRUE(selectorDisabledInDialog);
    EXPECT_TRUE(selector->isEnabled());
    EXPECT_TRUE(m_view->isEnabled());
    const CPdfText text = ReadPdfText(path);
    ASSERT_TRUE(text.ok) << text.error.toStdString();
    // Both pages carry number 1: one copy fits on one page, and the second copy starts counting
    // again.
    const std::vector<std::map<int, QStringList>> pages = CheckPages(text, {1, 1});
    for (const auto& page : pages)
        EXPECT_EQ(page.size(), static_cast<std::size_t>(kDumpLines));
    // The position in the framed title.
    EXPECT_TRUE(text.Lines(1).contains(QStringLiteral("Sector 37 - Head 3 - Track 1"))) << text.Lines(1).join('|').toStdString();
}

TEST_F(PrintEdtTest, CancelPrintsNothingAndGivesTheSelectorBack)
{
    CGenericClass* action = m_view->ToolAction(CViewDisk::kPrintSelector);
    ASSERT_TRUE(action);
    // Rejecting the dialog stands for the user's Cancel.
    CModalHand hand({[](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); }});
    EXPECT_EQ(action->Execute(), -1);
    // Only the dialog came up: a cancelled print is no error and shows no message box.
    EXPECT_EQ(hand.Seen().size(), 1u);
    EXPECT_TRUE(CTemplateDialog::Control(m_view, CViewDisk::kPrintSelector)->isEnabled());
    EXPECT_TRUE(m_view->isEnabled());
}

TEST_F(PrintEdtTest, ViewIsDisabledWhilePrintingAndAFailingPageEndsThePrint)
{
    // Three copies of one page each on the dialog's default paper.
    for (const int failingPage : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "failing page " << failingPage);
        // A new action for each round, so that its notes start from zero.
        CWatchedPrintEdt action(m_view, failingPage);
        QString boxText;
        // The steps are taken in order, one for each modal window. The second is reached only when
        // the print fails and a message box follows the dialog.
        CModalHand hand({[&](QWidget* modal) {
                             auto* dialog = qobject_cast<CGenericPrt*>(modal);
                             ASSERT_TRUE(dialog);
                             CTemplateDialog::Control<QLineEdit>(dialog, CGenericPrt::kCopies)->setText(QStringLiteral("3"));
                             dialog->SetOutputFile(PdfPath("watched.pdf"));
                             CTemplateDialog::Control<QPushButton>(dialog, 1)->click();
                         },
                         [&](QWidget* modal) {
                             auto* box = qobject_cast<QMessageBox*>(modal);
                             ASSERT_TRUE(box);
                             boxText = box->text();
                             box->accept();
                         }});
        // The round without a failure runs first and leaves a whole PDF. The round that fails on
        // page 2 finds that file and must leave its bytes alone.
        const QByteArray before = QFile::exists(PdfPath("watched.pdf")) ? ReadWholeFile(PdfPath("watched.pdf")) : QByteArray();
        EXPECT_EQ(action.Execute(), failingPage ? -1 : 0);
        // A print that failed says so, and the file stays as the earlier print left it.
        EXPECT_EQ(hand.Seen().size(), failingPage ? 2u : 1u);
        if (failingPage) {
            EXPECT_TRUE(boxText.startsWith(QStringLiteral("Cannot write ") + PdfPath("watched.pdf"))) << boxText.toStdString();
            EXPECT_EQ(ReadWholeFile(PdfPath("watched.pdf")), before);
        }
        const CPrintNotes& notes = action.m_notes;
        EXPECT_EQ(notes.documentName, QStringLiteral("sectorix: 2-S037H03C0001"));
        // With a failure on page 2 exactly two pages were asked for and the third was never
        // started. Without one, all three copies were.
        EXPECT_EQ(notes.pages, failingPage ? failingPage : 3);  // nothing after the failure
        // A document is either ended or aborted, never both: EndDoc after a good print, Abort
        // after a failed page.
        EXPECT_EQ(notes.ended, !failingPage);
        EXPECT_EQ(notes.aborted, failingPage != 0);
        for (const bool enabled : notes.viewEnabled)
            EXPECT_FALSE(enabled);
        // The window must be usable again after a failure too, not only after a good print.
        EXPECT_TRUE(m_view->isEnabled());
    }
}

TEST_F(PrintEdtTest, PrintingIntoAReadOnlyOrFullFolderShowsTheErrorAndWritesNothing)
{
    const QString readOnly = m_dir.filePath(QStringLiteral("readonly"));
    const Fixtures::CTmpfsMount readOnlyMount(readOnly.toStdString(), "ro,size=64k");
    const QString full = m_dir.filePath(QStringLiteral("full"));
    const Fixtures::CTmpfsMount fullMount(full.toStdString(), "size=64k");
    if (!readOnlyMount.IsMounted() || !fullMount.IsMounted())
        GTEST_SKIP() << "needs root to mount a read-only and a small tmpfs";
    // The full folder holds an earlier dump, which must survive; the rest of it is filled.
    const QString earlier = full + QStringLiteral("/dump.pdf");
    // Printed before the folder is filled, while 64 KiB still leave room for one page.
    ASSERT_TRUE(PrintToPdf(earlier, 11, 1).ok);
    const QByteArray earlierBytes = ReadWholeFile(earlier);
    {
        QFile filler(full + QStringLiteral("/filler"));
        // Unbuffered, so that each write reaches the file system and reports the lack of space at
        // once instead of filling a buffer in memory.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        // Stops at the first write that stores less than a whole block of 4096 bytes or fails. The
        // filler is not deleted, so the space stays taken during the print.
        while (filler.write(block) == block.size()) {
        }
    }

    CGenericClass* action = m_view->ToolAction(CViewDisk::kPrintSelector);
    ASSERT_TRUE(action);
    // Each path comes with the errno value its file system gives: EROFS for the read-only one,
    // ENOSPC for the full one.
    const struct
    {
        QString path;
        int error;
    } cases[] = {{readOnly + QStringLiteral("/dump.pdf"), EROFS}, {earlier, ENOSPC}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString boxText;
        QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
        bool viewEnabledUnderBox = false;
        CModalHand hand({[&](QWidget* modal) {
                             auto* dialog = qobject_cast<CGenericPrt*>(modal);
                             ASSERT_TRUE(dialog);
                             dialog->SetOutputFile(c.path);
                             CTemplateDialog::Control<QPushButton>(dialog, 1)->click();
                         },
                         [&](QWidget* modal) {
                             auto* box = qobject_cast<QMessageBox*>(modal);
                             ASSERT_TRUE(box);
                             boxText = box->text();
                             boxIcon = box->icon();
                             // Taken while the box is open: the window has to be enabled before
                             // the error is shown, not only after Execute returns.
                             viewEnabledUnderBox = m_view->isEnabled();
                             box->accept();
                         }});
        EXPECT_EQ(action->Execute(), -1);
        // Compares the whole message, so both the path and the reason given by the system must be
        // right.
        EXPECT_EQ(boxText, QStringLiteral("Cannot write %1: %2").arg(c.path, QString::fromLocal8Bit(std::strerror(c.error))));
        EXPECT_EQ(boxIcon, QMessageBox::Critical);
        EXPECT_TRUE(viewEnabledUnderBox);
        EXPECT_TRUE(m_view->isEnabled());
        EXPECT_TRUE(CTemplateDialog::Control(m_view, CViewDisk::kPrintSelector)->isEnabled());
    }
    EXPECT_EQ(ReadWholeFile(earlier), earlierBytes);
    // Hidden files are listed too, so a temporary file left by the failed print would show up
    // beside these two.
    EXPECT_EQ(QDir(full).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("dump.pdf"), QStringLiteral("filler")}));
    EXPECT_TRUE(QDir(readOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}
