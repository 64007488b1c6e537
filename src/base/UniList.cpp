#include "base/UniList.h"

#include "base/TemplateDialog.h"

CUniList::CUniList(QWidget* parent, int controlId, int /*unused*/)
{
    SubclassDlgItemW(controlId, parent);
    m_pFont = std::make_unique<CUniFont>(this, true);
}

CUniList::~CUniList() = default;

bool CUniList::SubclassDlgItemW(int controlId, QWidget* parent)
{
    // Replace deletes a replacement it cannot place: look first.
    if (!parent || !CTemplateDialog::Control(parent, controlId))
        return false;
    return CTemplateDialog::Replace(parent, controlId, this) != nullptr;
}

int CUniList::AddStringW(std::u16string_view text)
{
    addItem(QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size())));
    return count() - 1;
}

std::u16string CUniList::GetTextW(int index) const
{
    const QListWidgetItem* entry = item(index);
    if (!entry)
        return {};
    const QString text = entry->text();
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

void CUniList::ResetContent()
{
    clear();
}
