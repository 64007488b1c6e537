// The print action of the sector view window: the dump of the sector shown, printed as
// the hex edit control draws it, under the page header of the print framework, on as many
// pages as it needs and in as many copies as asked.
#pragma once

#include "base/GenericClass.h"

#include <QPainter>
#include <QString>
#include <memory>

class CHexEdit;
class CViewDisk;
class QPrinter;

// The pages of one print document. Each call says whether it worked; after a failure
// the document is abandoned with Abort.
class CPrintDocument
{
public:
    virtual ~CPrintDocument() = default;
    // Starts the document; the painter to lay the pages out with, or null on failure.
    virtual QPainter* StartDoc(const QString& documentName) = 0;
    virtual bool StartPage() = 0;
    virtual bool EndPage() = 0;
    virtual bool EndDoc() = 0;
    virtual void Abort() = 0;
};

// A document on a printer (a CUPS queue or a PDF file).
class CPrinterDocument : public CPrintDocument
{
public:
    explicit CPrinterDocument(QPrinter& printer) : m_printer(printer) {}
    ~CPrinterDocument() override;

    QPainter* StartDoc(const QString& documentName) override;
    bool StartPage() override;
    bool EndPage() override;
    bool EndDoc() override;
    void Abort() override;

private:
    QPrinter& m_printer;
    QPainter m_painter;
    bool m_bPageOpen = false;  // the first page begins with the document
};

// Prints `copies` copies of the dump `hexEdit` into `document`, each copy starting at
// page 1, each page under the header `title` with the lines that fit (a power of two,
// so that pages start at multiples of it). Returns false, the document abandoned, as
// soon as a document or page call fails.
bool PrintSectorDump(CPrintDocument& document, const QString& documentName, const QString& title, CHelpWnd* hexEdit,
                     int copies);

class CPrintEdt : public CGenericClass
{
public:
    // `view` is the window and the parent of the dialog; `templateName` the dialog
    // template; `hexEdit` the view's dump. All borrowed; they outlive the action.
    CPrintEdt(CViewDisk* view, const QString& templateName, CHexEdit* hexEdit);

    // Runs the print dialog and prints; the selector and, while printing, the view are
    // disabled. A print that failed shows why in a message box. Returns 0 when printed, -1
    // when cancelled or when printing failed.
    int Execute() override;
    CExtString& GetHelpText(CExtString& text) override;

    CViewDisk* const m_pView;
    const QString m_strTemplate;
    CHexEdit* const m_pHexEdit;

protected:
    // The document printed into on `printer`.
    virtual std::unique_ptr<CPrintDocument> MakeDocument(QPrinter& printer);
};
