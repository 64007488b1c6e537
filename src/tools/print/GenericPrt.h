// The print dialog: the printer (a CUPS queue, or a PDF file), the print quality and the
// number of copies. With a template name it is that dialog template (PRINT) over the
// system's default printer, its set-up button opening the page set-up of that printer;
// without one it is the toolkit's printer dialog, page ranges and collation switched off.
#pragma once

#include <QDialog>
#include <QPrinter>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class CGenericPrt : public QDialog
{
    Q_OBJECT
public:
    // Control ids of the PRINT template.
    enum Control : int {
        kPrinterName = 1088,
        kQuality = 1136,
        kCopies = 1154,
        kPrintToFile = 1040,
        kSetup = 1024,
        kHelpButton = 1038,
    };
    static constexpr int kMaxCopies = 9999;
    // The resolutions offered for a PDF file.
    static constexpr int kFileResolutions[] = {300, 600, 1200};

    // `templateName` names the dialog template; none for the toolkit's dialog. `parent` is
    // the window the dialog is modal to.
    CGenericPrt(const std::optional<QString>& templateName, QWidget* parent);
    ~CGenericPrt() override;

    // Runs the dialog; QDialog::Accepted when the user chose to print (and, printing to a
    // file, named the file).
    int DoModal();
    // The copies asked for, at least 1. The printer itself is left at one copy: callers
    // print each copy themselves, each starting at page 1.
    int GetCopies() const { return m_nCopies; }
    // The chosen printer, set up with the chosen quality and, for a file, as a PDF writer
    // at full page.
    QPrinter& GetPrinter() { return m_printer; }

    // Prints into `path` instead of the printer (what choosing a file in the dialog does).
    void SetOutputFile(const QString& path);

    // Makes a document on `printer` with `print`, which says whether every page was made.
    // Into a file: only a missing file or a PDF file is written, and it is replaced only by the
    // whole document (see PdfOutput). To a queue: the job must have been taken. Nothing when
    // printed; else the text of the message box that says why not.
    static std::optional<QString> Print(QPrinter& printer, const std::function<bool(QPrinter&)>& print);

    // True without a template: the toolkit's dialog is used.
    const bool m_bStandardDialog;

protected:
    void accept() override;

private:
    void OnInitDialog();
    void OnSetup();
    void OnPrintToFile(bool toFile);
    void ShowPrinter();
    void FillQualities();
    void ApplyQuality();
    int CopiesFromField() const;

    QPrinter m_printer{QPrinter::HighResolution};
    QString m_strPrinterName;  // the default queue, empty for none
    int m_nCopies = 1;
    QLabel* m_pPrinterName = nullptr;
    QComboBox* m_pQuality = nullptr;
    QLineEdit* m_pCopies = nullptr;
    QCheckBox* m_pPrintToFile = nullptr;
};
