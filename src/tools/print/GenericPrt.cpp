#include "tools/print/GenericPrt.h"

#include "base/ExtString.h"
#include "base/OwnedDialog.h"
#include "base/TemplateDialog.h"
#include "platform/PrintQueue.h"
#include "tools/print/PdfOutput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>
#include <algorithm>
#include <cerrno>

namespace {

constexpr unsigned kPrintToFileCaption = 1501;
constexpr unsigned kPdfFilter = 1502;
constexpr unsigned kResolutionText = 1503;
constexpr unsigned kJobRefusedText = 1507;
constexpr unsigned kNoDefaultPrinterText = 1508;

constexpr int kOkButton = 1;
constexpr int kCancelButton = 2;
// The page-range and collate controls of the template: present, placed off the dialog.
constexpr int kRangeAndCollateControls[] = {1072, 1056, 1057, 1058, 1089, 1090, 1152, 1153, 1041};

// The toolkit's printer dialog without page ranges, selection and collation, which the
// program's printing does not offer. Rejected when `parent` went while it was open.
int RunPrinterDialog(QPrinter& printer, QWidget* parent)
{
    COwnedDialog<QPrintDialog> dialog(&printer, parent);
    QAbstractPrintDialog::PrintDialogOptions options = dialog->options();
    options &= ~(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies |
                 QAbstractPrintDialog::PrintSelection | QAbstractPrintDialog::PrintCurrentPage);
    dialog->setOptions(options | QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    return dialog.Exec();
}

}  // namespace

CGenericPrt::CGenericPrt(const std::optional<QString>& templateName, QWidget* parent)
    : QDialog(parent), m_bStandardDialog(!templateName)
{
    if (templateName && CTemplateDialog::Build(this, *templateName))
        OnInitDialog();
}

CGenericPrt::~CGenericPrt()
{
    // The printer and file dialogs open on this one use its printer: they go first.
    CloseChildDialogs(this);
}

void CGenericPrt::OnInitDialog()
{
    m_pPrinterName = CTemplateDialog::Control<QLabel>(this, kPrinterName);
    m_pQuality = CTemplateDialog::Control<QComboBox>(this, kQuality);
    m_pCopies = CTemplateDialog::Control<QLineEdit>(this, kCopies);
    m_pPrintToFile = CTemplateDialog::Control<QCheckBox>(this, kPrintToFile);
    for (const int id : kRangeAndCollateControls)
        if (QWidget* control = CTemplateDialog::Control(this, id))
            control->hide();
    // The help button of the standard dialog: the program has no help file.
    if (QWidget* help = CTemplateDialog::Control(this, kHelpButton))
        help->hide();

    if (m_pCopies) {
        m_pCopies->setValidator(new QIntValidator(1, kMaxCopies, m_pCopies));
        m_pCopies->setText(QStringLiteral("1"));
    }
    if (auto* ok = CTemplateDialog::Control<QPushButton>(this, kOkButton))
        connect(ok, &QPushButton::clicked, this, &CGenericPrt::accept);
    if (auto* cancel = CTemplateDialog::Control<QPushButton>(this, kCancelButton))
        connect(cancel, &QPushButton::clicked, this, &CGenericPrt::reject);
    if (auto* setup = CTemplateDialog::Control<QPushButton>(this, kSetup))
        connect(setup, &QPushButton::clicked, this, &CGenericPrt::OnSetup);

    // The queue CUPS prints to by default (the user's own default first); without one, no
    // queue is picked on the user's behalf.
    m_strPrinterName = QPrinterInfo::defaultPrinterName();
    if (m_pPrintToFile) {
        // Without a printer a file is the only place to print to.
        m_pPrintToFile->setChecked(m_strPrinterName.isEmpty());
        m_pPrintToFile->setEnabled(!m_strPrinterName.isEmpty());
        connect(m_pPrintToFile, &QCheckBox::toggled, this, &CGenericPrt::OnPrintToFile);
    }
    OnPrintToFile(m_strPrinterName.isEmpty());
}

int CGenericPrt::DoModal()
{
    if (!m_bStandardDialog)
        return exec();
    const int result = RunPrinterDialog(m_printer, parentWidget());
    if (result == QDialog::Accepted) {
        m_nCopies = std::max(m_printer.copyCount(), 1);
        m_printer.setCopyCount(1);
        if (m_printer.outputFormat() == QPrinter::PdfFormat)
            m_printer.setFullPage(true);
    }
    return result;
}

void CGenericPrt::SetOutputFile(const QString& path)
{
    if (m_pPrintToFile && !m_pPrintToFile->isChecked())
        m_pPrintToFile->setChecked(true);
    m_printer.setOutputFormat(QPrinter::PdfFormat);
    m_printer.setOutputFileName(path);
    // A file has no unprintable border: the page starts at the paper's corner.
    m_printer.setFullPage(true);
}

std::optional<QString> CGenericPrt::Print(QPrinter& printer, const std::function<bool(QPrinter&)>& print)
{
    const QString path = printer.outputFileName();
    if (printer.outputFormat() == QPrinter::PdfFormat || !path.isEmpty()) {
        const std::optional<PdfOutput::CFailure> failure = PdfOutput::Write(path, [&](const QString& temporary) {
            printer.setOutputFileName(temporary);
            const bool printed = print(printer);
            printer.setOutputFileName(path);
            return printed;
        });
        if (!failure)
            return std::nullopt;
        return PdfOutput::MessageText(path, *failure);
    }
    const bool printed = print(printer);
    // The queue's engine submits the job when the document ends, and keeps quiet when the
    // queue does not take it.
    const std::optional<std::string> refused = PrintQueue::LastRequestError();
    if (printed && !refused)
        return std::nullopt;
    return CExtString().Load(kJobRefusedText)
        .arg(printer.printerName(), refused ? QString::fromStdString(*refused) : PdfOutput::ErrorText(EIO));
}

void CGenericPrt::accept()
{
    // The toolkit turns a printer whose queue has gone into a file writer: that too is a file
    // the user must name.
    const bool toFile = (m_pPrintToFile && m_pPrintToFile->isChecked()) || m_printer.outputFormat() != QPrinter::NativeFormat;
    if (toFile && m_printer.outputFileName().isEmpty()) {
        const QString path = QFileDialog::getSaveFileName(this, CExtString().Load(kPrintToFileCaption), QString(),
                                                          CExtString().Load(kPdfFilter));
        if (path.isEmpty())
            return;
        SetOutputFile(path);
    }
    m_nCopies = CopiesFromField();
    ApplyQuality();
    m_printer.setCopyCount(1);
    QDialog::accept();
}

void CGenericPrt::OnSetup()
{
    // The page set-up of the printer shown (paper, orientation, margins); the printer itself,
    // the copies and the output file stay as this dialog has them.
    COwnedDialog<QPageSetupDialog> dialog(&m_printer, this);
    dialog.Exec();
}

void CGenericPrt::OnPrintToFile(bool toFile)
{
    if (toFile) {
        // No file name is a printer again for the toolkit: the name is kept only when there is one.
        const QString path = m_printer.outputFileName();
        m_printer.setOutputFormat(QPrinter::PdfFormat);
        if (!path.isEmpty())
            m_printer.setOutputFileName(path);
        m_printer.setFullPage(true);
    } else {
        m_printer.setOutputFormat(QPrinter::NativeFormat);
        m_printer.setPrinterName(m_strPrinterName);
        m_printer.setFullPage(false);
    }
    ShowPrinter();
    FillQualities();
}

void CGenericPrt::ShowPrinter()
{
    if (m_pPrinterName)
        m_pPrinterName->setText(m_strPrinterName.isEmpty() ? CExtString().Load(kNoDefaultPrinterText) : m_strPrinterName);
}

void CGenericPrt::FillQualities()
{
    if (!m_pQuality)
        return;
    QList<int> resolutions;
    if (m_printer.outputFormat() == QPrinter::PdfFormat)
        resolutions = QList<int>(std::begin(kFileResolutions), std::end(kFileResolutions));
    else
        resolutions = QPrinterInfo::printerInfo(m_strPrinterName).supportedResolutions();
    if (resolutions.isEmpty())
        resolutions.append(m_printer.resolution());
    std::sort(resolutions.begin(), resolutions.end(), std::greater<int>());
    resolutions.erase(std::unique(resolutions.begin(), resolutions.end()), resolutions.end());

    const QSignalBlocker blocker(m_pQuality);
    m_pQuality->clear();
    const QString text = CExtString().Load(kResolutionText);
    for (const int dpi : resolutions)
        m_pQuality->addItem(text.arg(dpi), dpi);
    const int current = m_pQuality->findData(m_printer.resolution());
    m_pQuality->setCurrentIndex(std::max(current, 0));
}

void CGenericPrt::ApplyQuality()
{
    if (m_pQuality && m_pQuality->currentIndex() >= 0)
        m_printer.setResolution(m_pQuality->currentData().toInt());
}

int CGenericPrt::CopiesFromField() const
{
    if (!m_pCopies)
        return m_nCopies;
    bool ok = false;
    const int copies = m_pCopies->text().toInt(&ok);
    return ok ? std::clamp(copies, 1, kMaxCopies) : 1;
}
