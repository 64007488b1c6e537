/*
 * Saves the sector held in a borrowed buffer to a file chosen in a dialog. Execute() copies the
 * bytes before the dialog opens, has SaveFile::WriteSector write the copy, and shows the cause
 * number if that fails. As the view and this action can vanish during either modal box, members
 * are used afterwards only once the view is known to be there.
 */
#include "tools/save/SaveFile.h"

#include "base/MessageBox.h"
#include "base/OwnedDialog.h"

#include <QFileDialog>
#include <QPointer>
#include <vector>

namespace {

constexpr unsigned kHelpText = 2301;
constexpr unsigned kErrorText = 2302;
constexpr const char* kFilter = "Sectorix files (*.sxr)";

}  // namespace

// A null buffer forces the size to 0, so the copy made in Execute() is an empty range.
CSaveFile::CSaveFile(QWidget* view, const std::uint8_t* buffer, std::uint32_t size)
    : CGenericClass(view), m_pBuffer(buffer), m_nBufferSize(buffer ? size : 0), m_strFileName(QStringLiteral("Sectorix"))
{
}

CSaveFile::~CSaveFile() = default;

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
    // Cancelling and a failed write both leave this at -1.
    int result = -1;
    {
        COwnedDialog<QFileDialog> dialog(m_pParent, QString(), QString(), QString::fromLatin1(kFilter));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDefaultSuffix(QString::fromLatin1(kExtension));
        dialog->selectFile(m_strFileName);
        const int answer = dialog.Exec();
        // The action has gone with its view by now, so only the local result may be used, and the
        // selector is left alone.
        if (dialog.Gone())
            return result;
        if (answer == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
            const QString path = dialog->selectedFiles().constFirst();
            const SaveFile::CResult saved = SaveFile::WriteSector(path, sector.data(), m_nBufferSize);
            if (saved.ok) {
                result = 0;
            } else {
                const QPointer<QWidget> view(m_pParent);
                // A QPointer is null both for a view that was never there and for one destroyed
                // while the box was open. This flag tells them apart, so an action without a view
                // still goes on to enable its selector.
                const bool hasView = m_pParent != nullptr;
                CMessageBox::Stop(m_pParent, CExtString().Load(kErrorText) + QString::number(saved.cause));
                if (hasView && !view)
                    return result;
            }
        }
    }
    EnableSelector(true);
    return result;
}

CExtString& CSaveFile::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}
