#include "base/UniList.h"

#include "base/TemplateDialog.h"

#include <QScrollBar>
#include <QStyle>
#include <algorithm>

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

int CUniList::FitRows()
{
    const int frame = 2 * frameWidth();
    const int templateHeight = height();
    const int rowHeight = count() > 0 ? std::max(sizeHintForRow(0), 1) : fontMetrics().height();
    const int rows = std::max(1, (templateHeight - frame) / rowHeight);
    // The rows' width: the vertical scroll bar takes its place beside them when not every
    // row is shown.
    const int barWidth = rows < count() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0;
    const bool wide = count() > 0 && sizeHintForColumn(0) > width() - frame - barWidth;
    setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int barHeight = wide ? horizontalScrollBar()->sizeHint().height() : 0;
    const int fitted = frame + rows * rowHeight + barHeight;
    setFixedHeight(fitted);
    return std::max(0, fitted - templateHeight);
}
