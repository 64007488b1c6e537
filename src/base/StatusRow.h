// A one-colour progress bar in the place of a template control: filled from the left in
// proportion to its position, white when the position is 0.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

class CStatusRow : public QWidget
{
public:
    // Takes the place of the control `controlId` of `owner`; `maximum` (not 0) is the
    // position of a full bar.
    CStatusRow(QWidget* owner, int controlId, unsigned maximum, const QColor& barColor);

    // Clamps `position` to the maximum and repaints at once.
    void SetPos(unsigned position);

    // The width of the filled part of a bar `width` pixels wide.
    static int FilledWidth(int width, unsigned position, unsigned maximum);

    unsigned m_nMax;
    unsigned m_nPos = 0;
    QRect m_rcBar;
    QColor m_crBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};
