#include "disk/DiskInfo.h"

#include "base/ExtString.h"
#include "base/TemplateDialog.h"

#include <QLabel>

namespace {

constexpr int kPointerOffset = 10;

QColor ColourOf(DiskInfoRows::ValueColour colour)
{
    switch (colour) {
    case DiskInfoRows::ValueColour::DarkBlue: return QColor(0, 0, 128);
    case DiskInfoRows::ValueColour::DarkGreen: return QColor(0, 128, 0);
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
    for (const DiskInfoRows::Row& row : rows) {
        if (auto* label = CTemplateDialog::Control<QLabel>(this, row.labelControlId))
            SetRowText(label, CExtString(row.labelStringId));
        auto* value = CTemplateDialog::Control<QLabel>(this, row.valueControlId);
        if (!value)
            continue;
        SetRowText(value, row.value);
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
