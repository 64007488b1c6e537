/*
 * Swaps the bar into a dialog at construction; each later position change is clamped and painted
 * at once, with the filled width rounded down.
 */
#include "base/StatusRow.h"

#include "base/TemplateDialog.h"

#include <QPainter>

CStatusRow::CStatusRow(QWidget* owner, int controlId, unsigned maximum, const QColor& barColor)
    : QWidget(owner), m_nMax(maximum), m_crBar(barColor)
{
    // The part beyond the bar shows the window background.
    setAutoFillBackground(true);
    // Replace deletes its replacement when the control is missing, which here would be the object
    // under construction, so the id is tested first.
    if (CTemplateDialog::Control(owner, controlId)) {
        CTemplateDialog::Replace(owner, controlId, this);
        setFocusPolicy(Qt::NoFocus);
    } else {
        hide();
    }
    m_rcBar = rect();
}

void CStatusRow::SetPos(unsigned position)
{
    m_nPos = position > m_nMax ? m_nMax : position;
    repaint(m_rcBar);
}

int CStatusRow::FilledWidth(int width, unsigned position, unsigned maximum)
{
    if (maximum == 0 || width <= 0)
        return 0;
    // The 64-bit product cannot overflow; 200 pixels at position 1 of 3 give 66.
    return static_cast<int>(static_cast<unsigned long long>(width) * position / maximum);
}

void CStatusRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_nPos == 0) {
        painter.fillRect(m_rcBar, Qt::white);
        return;
    }
    QRect filled = m_rcBar;
    filled.setWidth(FilledWidth(m_rcBar.width(), m_nPos, m_nMax));
    painter.fillRect(filled, m_crBar);
}
