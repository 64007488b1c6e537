// Actions and their selector buttons: every command of the program is an action
// object bound to a small bitmap button; a left click, Enter or Space runs it and
// holding the right button shows its help (or, for a drive, its information panel).
#pragma once

#include "base/ExtString.h"

#include <QAbstractButton>
#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <array>
#include <optional>

class QPainter;
class CSelectorButton;

// Base of all actions. Not a widget: an action lives as long as its owner keeps it,
// and owns the selector button bound to it.
class CGenericClass
{
public:
    explicit CGenericClass(QWidget* parent);
    virtual ~CGenericClass();
    CGenericClass(const CGenericClass&) = delete;
    CGenericClass& operator=(const CGenericClass&) = delete;

    // Binds the action to the control `controlId` of the parent window: the control is
    // replaced by a selector button showing the bitmaps `bitmapBase` + U, D, F, X.
    // Without a parent window no button is made; the id is recorded in every case.
    void CreateSelector(const QString& bitmapBase, int controlId, const std::optional<QString>& label = std::nullopt,
                        const QColor& labelColor = QColor(Qt::black));
    // Loads the four state bitmaps and sizes the button to them, shrunk by the window's
    // bitmap scale (CTemplateDialog::BitmapScale) so that selectors keep the template's
    // spacing with a small dialog font.
    void LoadSelectorBitmaps(const QString& bitmapBase);

    // Runs the action. The base brings the parent window to the front and returns -1.
    virtual int Execute();
    // Shows the help popup at a screen point; the selector button keeps and removes it.
    virtual void ShowInfo(const QPoint& screenPoint);
    virtual CExtString& GetHelpText(CExtString& text);
    // Draws (`draw`) or measures the printed body at *pos in the painter's logical units;
    // `a` and `b` are the print framework's item arguments. The base prints nothing.
    virtual QSize PrintItem(QPainter* painter, QPoint* pos, const QFont* labelFont, const QFont* valueFont, int& a,
                            int& b, bool draw);
    virtual CExtString& GetTitle(CExtString& title);

    // Enables or disables the selector, when there is one, and renames it (UpdateSelectorName):
    // a drive sets its selector's state after every examination.
    void EnableSelector(bool enable);
    // Gives the selector the name that assistive technologies read: the help text, or the
    // title when there is none (a drive's "C -   32Mo").
    void UpdateSelectorName();

    // Cleared when the button goes with the window that holds it, so an action may outlive
    // that window.
    QPointer<CSelectorButton> m_pButton;
    QWidget* m_pParent = nullptr;
    int m_nID = 0;
};

// The bitmap push button of an action, drawn from four images with an optional label.
class CSelectorButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum Image { Normal, Pressed, Focused, Disabled };

    CSelectorButton(QWidget* owner, CGenericClass* action, const std::optional<QString>& label, const QColor& labelColor);
    ~CSelectorButton() override;

    void SetLabel(const std::optional<QString>& label);
    // Loads an image with its double-resolution companion (NAME@2x.png) when there is one;
    // a missing image is skipped when the button is drawn.
    bool LoadImage(Image image, const QString& resourcePath);
    // The size of the loaded normal image, times `scale` (at most 1: images only shrink).
    void SetImageScale(double scale);
    QSize sizeHint() const override;
    // The image the button shows now (the first loaded one of the state rules), at the
    // button's size and the device pixel ratio of its screen; null when none is loaded.
    QPixmap CurrentImage() const;

    // Runs the action as a click does and gives the button the focus, when it is still
    // enabled afterwards. Mouse, keys, mnemonics, click() and the accessibility Press
    // action all end here.
    void Press();

    // Sets the popup shown while the right button is held, or from the keyboard until the
    // next key; the button owns it.
    void SetPopup(QWidget* popup);
    QWidget* Popup() const { return m_pPopup; }

    CGenericClass* const m_pAction;
    std::optional<QString> m_label;
    QColor m_crLabel;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ClosePopup();

    std::array<QIcon, 4> m_images;
    double m_dImageScale = 1.0;
    QWidget* m_pPopup = nullptr;
    // The popup was shown by the Menu key or Shift+F10 and goes with the next key.
    bool m_bKeyboardPopup = false;
    // Set while a mouse release is handled: the press it ends runs the action there, even
    // off the button, so the click() that Qt signals on the way must not run it twice.
    bool m_bInMouseRelease = false;
};

// The help popup: a borderless window holding one line of text, placed 10 pixels right
// of and below a screen point and sized to its text.
class CGenericInfo : public QDialog
{
    Q_OBJECT
public:
    CGenericInfo(QWidget* owner, const QPoint& screenPoint, const QString& text);
    QString Text() const;
};

// A window that shows the help popup of string `m_nHelpID` while the right button is
// held, and offers the two printing operations of the action base.
class CHelpWnd : public QWidget
{
    Q_OBJECT
public:
    explicit CHelpWnd(QWidget* parent = nullptr);
    ~CHelpWnd() override;

    virtual QSize PrintItem(QPainter* painter, QPoint* pos, const QFont* labelFont, const QFont* valueFont, int& a,
                            int& b, bool draw);
    virtual CExtString& GetTitle(CExtString& title);

    QWidget* m_pHelpParent = nullptr;
    CGenericInfo* m_pHelpPopup = nullptr;
    unsigned m_nHelpID = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
