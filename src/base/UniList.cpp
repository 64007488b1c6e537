/*
 * Puts a list widget in the place of a template's list box, moves UTF-16 text in and out of it,
 * fits its height to whole rows and shows it to screen readers. The first list constructed
 * installs an accessibility factory, through which Qt gets a list interface for such a widget;
 * that interface makes row interfaces only as they are asked for. A row interface stores no item,
 * just the list and a row number, and looks the item up when queried.
 */
#include "base/UniList.h"

#include "base/TemplateDialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <vector>

namespace {

class CUniListAccessible;

// A row of the list as screen readers meet it: a list item named by its text that one
// selects by moving to it, with no action of its own (a list box row toggles nothing).
class CUniListItemAccessible : public QAccessibleInterface
{
public:
    CUniListItemAccessible(CUniList* list, QAccessibleInterface* parent, int row)
        : m_list(list), m_parent(parent), m_row(row)
    {
    }

    bool isValid() const override { return m_list && m_list->item(m_row); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_parent->window(); }
    QAccessibleInterface* parent() const override { return m_parent; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QString text(QAccessible::Text kind) const override
    {
        const QListWidgetItem* entry = m_list ? m_list->item(m_row) : nullptr;
        return entry && kind == QAccessible::Name ? entry->text() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        const QListWidgetItem* entry = m_list ? m_list->item(m_row) : nullptr;
        if (!entry)
            return {};
        // visualItemRect is relative to the viewport, so the viewport does the mapping; the list
        // itself would be off by its frame.
        const QRect shown = m_list->visualItemRect(entry);
        return QRect(m_list->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const QListWidgetItem* entry = m_list ? m_list->item(m_row) : nullptr;
        if (!entry)
            return state;
        state.selectable = true;
        state.focusable = true;
        state.selected = entry->isSelected();
        state.focused = m_list->hasFocus() && m_list->currentRow() == m_row;
        state.invisible = !m_list->viewport()->rect().intersects(m_list->visualItemRect(entry));
        return state;
    }

private:
    QPointer<CUniList> m_list;
    QAccessibleInterface* m_parent;
    int m_row;
};

// The list as screen readers meet it: a list whose children are its rows.
class CUniListAccessible : public QAccessibleWidget
{
public:
    explicit CUniListAccessible(CUniList* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~CUniListAccessible() override
    {
        // The rows were registered by id in Qt's cache, which does not tie them to this object;
        // they point back to it and must go first.
        for (QAccessible::Id id : m_rowIds)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return List()->count(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= List()->count())
            return nullptr;
        // Fills the gap up to index so that a position in m_rowIds equals the row number: with
        // rows 0 and 1 made, child(4) makes 2, 3 and 4. Ids stay when the list shrinks and serve
        // again when it grows.
        while (static_cast<int>(m_rowIds.size()) <= index) {
            auto* row = new CUniListItemAccessible(List(), const_cast<CUniListAccessible*>(this),
                                                   static_cast<int>(m_rowIds.size()));
            m_rowIds.push_back(QAccessible::registerAccessibleInterface(row));
        }
        return QAccessible::accessibleInterface(m_rowIds[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        const auto found = std::find(m_rowIds.begin(), m_rowIds.end(), id);
        return found == m_rowIds.end() ? -1 : static_cast<int>(found - m_rowIds.begin());
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QListWidgetItem* entry = List()->itemAt(List()->viewport()->mapFromGlobal(QPoint(x, y)));
        return entry ? child(List()->row(entry)) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        return List()->hasFocus() && List()->currentRow() >= 0 ? child(List()->currentRow()) : nullptr;
    }

private:
    CUniList* List() const { return static_cast<CUniList*>(widget()); }
    mutable std::vector<QAccessible::Id> m_rowIds;
};

QAccessibleInterface* UniListAccessibleFactory(const QString&, QObject* object)
{
    if (auto* list = qobject_cast<CUniList*>(object))
        return new CUniListAccessible(list);
    return nullptr;
}

}  // namespace

CUniList::CUniList(QWidget* parent, int controlId, int /*unused*/)
{
    // A static local runs its initializer once, so later lists add no second factory; the comma
    // expression only supplies a value to store.
    static const bool accessibleInstalled = (QAccessible::installFactory(UniListAccessibleFactory), true);
    static_cast<void>(accessibleInstalled);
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
    // The length is passed, so the view needs no terminator and a null character inside the text
    // is kept.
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
    // height() is taken as the template height, so this must run before anything resizes the list;
    // a second call would measure from the fitted height.
    const int templateHeight = height();
    // An empty list has no row to measure, so the height of a text line stands in; max keeps a
    // hint of 0 or less from becoming the divisor.
    const int rowHeight = count() > 0 ? std::max(sizeHintForRow(0), 1) : fontMetrics().height();
    const int rows = std::max(1, (templateHeight - frame) / rowHeight);
    // The rows' width: the vertical scroll bar takes its place beside them when not every
    // row is shown.
    const int barWidth = rows < count() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0;
    const bool wide = count() > 0 && sizeHintForColumn(0) > width() - frame - barWidth;
    // Always on or always off, not as needed, so the bar shown agrees with the height reserved for
    // it.
    setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int barHeight = wide ? horizontalScrollBar()->sizeHint().height() : 0;
    // With a frame of 2, rows of 16 and a template height of 100, 98 / 16 gives 6 rows and 2 + 96
    // = 98 pixels, so 0 is returned; a 17-pixel bar makes it 115 and returns 15.
    const int fitted = frame + rows * rowHeight + barHeight;
    setFixedHeight(fitted);
    return std::max(0, fitted - templateHeight);
}
