/*
 * Saves the sector on view to a file the user picks. SetFileName sets the name proposed, and
 * Execute copies the bytes, runs the dialog and hands path and copy to SaveFile::WriteSector. The
 * selector is disabled meanwhile.
 */
#include "tools/SaveFile.h"

#include "base/MessageBox.h"

#include <QFileDialog>
#include <vector>

namespace {

constexpr unsigned kHelpText = 2301;
constexpr unsigned kErrorText = 2302;
constexpr const char* kFilter = "Sectorix files (*.sxr)";

}  // namespace

// The buffer is borrowed, not copied, and must outlive the tool. A null buffer counts as size 0.
CSaveFile::CSaveFile(QWidget* view, const std::uint8_t* buffer, std::uint32_t size)
    : CGenericClass(view), m_pBuffer(buffer), m_nBufferSize(buffer ? size : 0), m_strFileName(QStringLiteral("Sectorix"))
{
}

CSaveFile::~CSaveFile()
{
    // Not null only while Execute is running; otherwise this deletes nothing.
    delete m_pFileDlg;
}

void CSaveFile::SetFileName(const QString& stem)
{
    m_strFileName = stem + QLatin1Char('.') + QLatin1String(kExtension);
}

int CSaveFile::Execute()
{
    EnableSelector(false);
    // The sector and its name as shown now: a search hit arriving while the dialog is
    // open must not change what is saved under this name.
    const std::vector<std::uint8_t> sector(m_pBuffer, m_pBuffer + m_nBufferSize);
    // Stays -1 when the user cancels or the write fails; only a completed save gives 0.
    int result = -1;
    m_pFileDlg = new QFileDialog(m_pParent, QString(), QString(), QString::fromLatin1(kFilter));
    m_pFileDlg->setAcceptMode(QFileDialog::AcceptSave);
    m_pFileDlg->setFileMode(QFileDialog::AnyFile);
    m_pFileDlg->setDefaultSuffix(QString::fromLatin1(kExtension));
    m_pFileDlg->selectFile(m_strFileName);
    if (m_pFileDlg->exec() == QDialog::Accepted && !m_pFileDlg->selectedFiles().isEmpty()) {
        const QString path = m_pFileDlg->selectedFiles().constFirst();
        const SaveFile::CResult saved = SaveFile::WriteSector(path, sector.data(), m_nBufferSize);
        if (saved.ok)
            result = 0;
        else
            CMessageBox::Stop(m_pParent, CExtString().Load(kErrorText) + QString::number(saved.cause));
    }
    delete m_pFileDlg;
    // Reset because the destructor deletes the pointer too.
    m_pFileDlg = nullptr;
    EnableSelector(true);
    return result;
}

CExtString& CSaveFile::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}
