// The about selector and the about box: the program's name, version and copyright, a
// short sound, and a tall picture that scrolls slowly upwards inside the box's frame.
#pragma once

#include "app/AboutScroll.h"
#include "base/GenericClass.h"
#include "view/LazySound.h"

#include <QBasicTimer>
#include <QDialog>
#include <QPixmap>
#include <QRect>
#include <optional>

class CAboutCls : public CGenericClass
{
public:
    explicit CAboutCls(QWidget* parent);

    // Shows the about box modally; the selector stays disabled while it is open.
    int Execute() override;
    CExtString& GetHelpText(CExtString& text) override;
};

class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kTimerPeriodMs = 100;

    // Builds the box from `templateName` and starts its sound; `frameId` is the control
    // whose inside shows `picturePath`.
    CAboutDlg(const QString& templateName, QWidget* owner, int frameId,
              const QString& picturePath = QStringLiteral(":/bitmaps/ABOUTBRGS.png"));
    ~CAboutDlg() override;

    // One tick of the animation timer.
    void OnTimer();
    // The picture row shown at the top of the frame; nothing while no picture is shown.
    std::optional<int> ShownRow() const { return m_nShownRow; }
    const CAboutScroll& Scroll() const { return m_scroll; }

    QPixmap m_bmpPicture;
    int m_nFrameID;
    QRect m_rcFrame;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
    int m_nBmpWidth = 0;
    int m_nBmpHeight = 0;

protected:
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void PlaySound();
    // The window was exposed or its frame repainted: start again from the top, after a pause.
    void RestartAnimation();
    void PaintPicture(QPainter& painter) const;

    friend class CAboutPicture;

    CAboutScroll m_scroll;
    std::optional<int> m_nShownRow;
    QWidget* m_pPicture = nullptr;
    QBasicTimer m_timer;
    // Loads Qt Multimedia only when the box first plays it.
    CLazySound m_sound;
};
