#include "disk/DiskInfo.h"

#include "base/ExtString.h"
#include "base/TemplateDialog.h"

#include <QFrame>
#include <QLabel>
#include <algorithm>

namespace {

constexpr int kPointerOffset = 10;

QColor ColourOf(DiskInfoRows::ValueColour colour)
{
    switch (colour) {
    case DiskInfoRows::ValueColour::DarkBlue: return QColor(0, 0, 128);
    case DiskInfoRows::ValueColour::DarkGreen: return QColor(0, 128, 0);
    case DiskInfoRows::ValueColour::DarkRed: return QColor(128, 0, 0);
    case DiskInfoRows::ValueColour::Default: break;
    }
    return {};
}

// A row's text on one line, clipped at the control's edge as a static control clips it.
void SetRowText(QLabel* label, const QString& text)
{
    label->setWordWrap(false);
    label->setText(text);
}

// The two controls of a row the template does not have (a finding), below every control,
// label under the last row's label and value under its value, the value wrapped to the panel's
// width; the panel and its enclosing frame grow to hold them.
void AddRowControls(QWidget* panel, const DiskInfoRows::Row& row, const QLabel* labelAbove, const QLabel* valueAbove)
{
    if (!labelAbove || !valueAbove)
        return;
    int bottom = 0;
    for (const QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != panel && qobject_cast<const QLabel*>(child) && CTemplateDialog::ControlId(child) != CDialogControl::kNoId)
            bottom = std::max(bottom, child->geometry().bottom() + 1);
    const int gap = valueAbove->height() / 2;
    const int top = bottom + gap;
    auto* label = new QLabel(panel);
    CTemplateDialog::SetControlId(label, row.labelControlId);
    label->setGeometry(labelAbove->x(), top, labelAbove->width(), labelAbove->height());
    auto* value = new QLabel(panel);
    CTemplateDialog::SetControlId(value, row.valueControlId);
    value->setWordWrap(true);
    value->setText(row.value);
    const int width = panel->width() - valueAbove->x() - labelAbove->x();
    const int height = std::max(valueAbove->height(), value->heightForWidth(width));
    value->setGeometry(valueAbove->x(), top, width, height);
    const int grow = top + height - bottom;
    // The frames that hold every row grow with them.
    for (auto* frame : panel->findChildren<QFrame*>(Qt::FindDirectChildrenOnly))
        if (frame->metaObject() == &QFrame::staticMetaObject && frame->geometry().bottom() >= bottom - 1)
            frame->resize(frame->width(), frame->height() + grow);
    if (panel->minimumHeight() == panel->maximumHeight())
        panel->setFixedHeight(panel->height() + grow);
    else
        panel->resize(panel->width(), panel->height() + grow);
    label->show();
    value->show();
}

}  // namespace

CDiskInfo::CDiskInfo(QWidget* parent, const QPoint& screenPoint, const QString& templateName)
    : QDialog(parent), m_brush(Qt::NoBrush)
{
    m_bBuilt = CTemplateDialog::Build(this, templateName);
    // Shown while a mouse button is held on a selector: above everything, never taking the
    // keyboard from the window that holds the selector.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    move(screenPoint + QPoint(kPointerOffset, kPointerOffset));
}

CDiskInfo::~CDiskInfo() = default;

void CDiskInfo::Fill(const QString& caption, const std::vector<DiskInfoRows::Row>& rows)
{
    const QLabel* lastLabel = nullptr;
    const QLabel* lastValue = nullptr;
    for (const DiskInfoRows::Row& row : rows) {
        if (!CTemplateDialog::Control<QLabel>(this, row.valueControlId))
            AddRowControls(this, row, lastLabel, lastValue);
        lastLabel = CTemplateDialog::Control<QLabel>(this, row.labelControlId);
        lastValue = CTemplateDialog::Control<QLabel>(this, row.valueControlId);
        if (auto* label = CTemplateDialog::Control<QLabel>(this, row.labelControlId))
            SetRowText(label, CExtString(row.labelStringId));
        auto* value = CTemplateDialog::Control<QLabel>(this, row.valueControlId);
        if (!value)
            continue;
        if (row.labelControlId < DiskInfoRows::kFirstFindingControl)
            SetRowText(value, row.value);
        else
            value->setText(row.value); // wrapped: a finding is longer than the panel is wide
        // Assistive technologies read the value as labelled by its row's name.
        if (auto* label = CTemplateDialog::Control<QLabel>(this, row.labelControlId))
            label->setBuddy(value);
        const QColor colour = ColourOf(row.colour);
        if (colour.isValid()) {
            QPalette palette = value->palette();
            palette.setColor(QPalette::WindowText, colour);
            palette.setBrush(QPalette::Window, m_brush);
            value->setPalette(palette);
            value->setAutoFillBackground(false);
        }
    }
    setWindowTitle(caption);
    setAccessibleName(caption);
    setAccessibleDescription(DiskInfoRows::AccessibleText(caption, rows));
}
