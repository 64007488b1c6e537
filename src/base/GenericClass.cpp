#include "base/GenericClass.h"

#include "base/Resources.h"
#include "base/TemplateDialog.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyle>

namespace {

constexpr int kInfoLabelId = 1400;
constexpr int kPopupOffset = 10;
// The size of a selector without images.
constexpr int kDefaultSelectorSize = 24;

// The selector pictures, decoded once per run: the 26 letters share one set, and a refresh or
// another window asks for the same pictures again. Emptied with the application, before the
// window system goes.
QHash<QString, QIcon>& SelectorPictures()
{
    static QHash<QString, QIcon> pictures;
    static const bool emptiedAtExit = [] {
        qAddPostRoutine([] { pictures.clear(); });
        return true;
    }();
    Q_UNUSED(emptiedAtExit);
    return pictures;
}

bool IsActivationKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

// Enter (either one) and Space press the selector with or without Shift or Control;
// with Alt or Meta they belong to the window system.
bool IsActivation(const QKeyEvent* event)
{
    return IsActivationKey(event->key()) && !(event->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
}

// Shift, Ctrl, Alt and the like, pressed alone on the way to a combination.
bool IsModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return true;
    default: return false;
    }
}

// The keys that open a context menu: they show the selector's popup from the keyboard.
bool IsPopupKey(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier)
        || (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

}  // namespace

// --- CGenericClass ---------------------------------------------------------------

CGenericClass::CGenericClass(QWidget* parent) : m_pParent(parent) {}

CGenericClass::~CGenericClass()
{
    delete m_pButton;
}

void CGenericClass::CreateSelector(const QString& bitmapBase, int controlId, const std::optional<QString>& label,
                                   const QColor& labelColor)
{
    if (m_pParent && !m_pButton) {
        const QWidget* placeholder = CTemplateDialog::Control(m_pParent, controlId);
        const QString mnemonicText = placeholder ? placeholder->property("text").toString() : QString();
        auto* button = new CSelectorButton(m_pParent, this, label, labelColor);
        if (CTemplateDialog::Replace(m_pParent, controlId, button)) {
            m_pButton = button;
            m_pButton->setText(mnemonicText);
            UpdateSelectorName();
        }
    }
    m_nID = controlId;
    LoadSelectorBitmaps(bitmapBase);
}

void CGenericClass::UpdateSelectorName()
{
    if (!m_pButton)
        return;
    CExtString name;
    GetHelpText(name);
    if (name.isEmpty())
        GetTitle(name);
    // Setting the same name again would tell assistive technologies of a change.
    if (m_pButton->accessibleName() != name)
        m_pButton->setAccessibleName(name);
}

void CGenericClass::LoadSelectorBitmaps(const QString& bitmapBase)
{
    if (!m_pButton)
        return;
    static constexpr std::array<std::pair<CSelectorButton::Image, char>, 4> kSuffixes = {{
        {CSelectorButton::Normal, 'U'},
        {CSelectorButton::Pressed, 'D'},
        {CSelectorButton::Focused, 'F'},
        {CSelectorButton::Disabled, 'X'},
    }};
    for (const auto& [image, suffix] : kSuffixes)
        m_pButton->LoadImage(image, QStringLiteral(":/bitmaps/%1%2.png").arg(bitmapBase.toUpper()).arg(QLatin1Char(suffix)));
    m_pButton->SetImageScale(CTemplateDialog::BitmapScale(m_pParent));
    m_pButton->resize(m_pButton->sizeHint());
}

int CGenericClass::Execute()
{
    if (m_pParent) {
        m_pParent->raise();
        m_pParent->activateWindow();
        m_pParent->update();
    }
    return -1;
}

void CGenericClass::ShowInfo(const QPoint& screenPoint)
{
    if (!m_pButton)
        return;
    CExtString text;
    GetHelpText(text);
    m_pButton->SetPopup(new CGenericInfo(m_pParent, screenPoint, text));
}

CExtString& CGenericClass::GetHelpText(CExtString& text)
{
    return text;
}

QSize CGenericClass::PrintItem(QPainter*, QPoint*, const QFont*, const QFont*, int&, int&, bool)
{
    return QSize(0, 0);
}

CExtString& CGenericClass::GetTitle(CExtString& title)
{
    return title;
}

void CGenericClass::EnableSelector(bool enable)
{
    if (!m_pButton)
        return;
    m_pButton->setEnabled(enable);
    UpdateSelectorName();
}

// --- CSelectorButton -------------------------------------------------------------

CSelectorButton::CSelectorButton(QWidget* owner, CGenericClass* action, const std::optional<QString>& label,
                                 const QColor& labelColor)
    : QAbstractButton(owner), m_pAction(action), m_crLabel(labelColor)
{
    SetLabel(label);
    setFocusPolicy(Qt::StrongFocus);
    // click(), animateClick() and the accessibility Press action signal clicked() only.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_bInMouseRelease)
            Press();
    });
}

CSelectorButton::~CSelectorButton()
{
    delete m_pPopup;
}

void CSelectorButton::SetLabel(const std::optional<QString>& label)
{
    m_label = label;
    update();
}

bool CSelectorButton::LoadImage(Image image, const QString& resourcePath)
{
    QHash<QString, QIcon>& pictures = SelectorPictures();
    auto picture = pictures.constFind(resourcePath);
    if (picture == pictures.constEnd())
        picture = pictures.insert(resourcePath, CTemplateDialog::Picture(resourcePath));
    const QIcon& icon = *picture;
    m_images[image] = icon;
    updateGeometry();
    return !icon.isNull();
}

void CSelectorButton::SetImageScale(double scale)
{
    m_dImageScale = qBound(0.0, scale, 1.0);
    updateGeometry();
}

QSize CSelectorButton::sizeHint() const
{
    const QIcon& normal = m_images[Normal];
    if (normal.isNull())
        return QSize(kDefaultSelectorSize, kDefaultSelectorSize);
    // The smallest size the normal image comes in is its size at one pixel per unit.
    const QList<QSize> sizes = normal.availableSizes();
    const QSize natural = *std::min_element(sizes.begin(), sizes.end(),
                                            [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
    // Rounded down, so that shrunk selectors never reach into the next cell.
    return QSize(qMax(1, static_cast<int>(natural.width() * m_dImageScale)),
                 qMax(1, static_cast<int>(natural.height() * m_dImageScale)));
}

QPixmap CSelectorButton::CurrentImage() const
{
    // The state rules in order; an image that was not loaded gives way to the next rule.
    const std::array<std::pair<bool, Image>, 3> rules = {{
        {isDown(), Pressed},
        {hasFocus(), Focused},
        {!isEnabled(), Disabled},
    }};
    const QIcon* shown = &m_images[Normal];
    for (const auto& [applies, image] : rules)
        if (applies && !m_images[image].isNull()) {
            shown = &m_images[image];
            break;
        }
    if (shown->isNull())
        return {};
    // The icon picks the closest of the images for the screen's pixel density and shrinks
    // it smoothly when the button is smaller.
    return shown->pixmap(size(), devicePixelRatioF());
}

void CSelectorButton::Press()
{
    // The action may close the window that holds this button.
    QPointer<CSelectorButton> self(this);
    m_pAction->Execute();
    if (self && self->isEnabled())
        self->setFocus(Qt::OtherFocusReason);
}

void CSelectorButton::SetPopup(QWidget* popup)
{
    delete m_pPopup;
    m_pPopup = popup;
    m_bKeyboardPopup = false;
}

bool CSelectorButton::event(QEvent* event)
{
    // The mnemonic of the template text ("&C") runs the action as a click does; one that
    // several selectors share only moves the focus from one to the next.
    if (event->type() == QEvent::Shortcut) {
        if (static_cast<QShortcutEvent*>(event)->isAmbiguous())
            setFocus(Qt::ShortcutFocusReason);
        else
            Press();
        return true;
    }
    return QAbstractButton::event(event);
}

void CSelectorButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (const QPixmap image = CurrentImage(); !image.isNull())
        painter.drawPixmap(0, 0, image);
    if (!m_label)
        return;
    // A fixed-pitch face, half as high as the button.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qMax(1, static_cast<int>(height() * 0.5)));
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(m_crLabel);
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, *m_label);
}

void CSelectorButton::mousePressEvent(QMouseEvent* event)
{
    QAbstractButton::mousePressEvent(event);
    if (event->button() != Qt::RightButton)
        return;
    // Accepted, so this button keeps the mouse until the right button is released.
    event->accept();
    if (m_pPopup)
        return;
    m_pAction->ShowInfo(event->globalPosition().toPoint());
    if (m_pPopup)
        m_pPopup->show();
}

void CSelectorButton::mouseReleaseEvent(QMouseEvent* event)
{
    {
        const QScopedValueRollback inRelease(m_bInMouseRelease, true);
        QAbstractButton::mouseReleaseEvent(event);
    }
    if (event->button() == Qt::RightButton) {
        event->accept();
        ClosePopup();
        return;
    }
    // The button had the mouse since the press, so the action runs even when the
    // pointer left the button before the release.
    if (event->button() == Qt::LeftButton && !m_pPopup)
        Press();
}

void CSelectorButton::keyPressEvent(QKeyEvent* event)
{
    // A panel shown from the keyboard stays until the next key (a modifier alone is not
    // one); Escape and the key that showed it only close it, any other key also acts.
    if (m_bKeyboardPopup && !IsModifierKey(event->key())) {
        ClosePopup();
        if (event->key() == Qt::Key_Escape || IsPopupKey(event)) {
            event->accept();
            return;
        }
    } else if (IsPopupKey(event) && !m_pPopup) {
        event->accept();
        if (event->isAutoRepeat())
            return;
        m_pAction->ShowInfo(mapToGlobal(rect().center()));
        if (m_pPopup) {
            m_bKeyboardPopup = true;
            m_pPopup->show();
        }
        return;
    }
    if (IsActivation(event)) {
        event->accept();
        if (!event->isAutoRepeat())
            Press();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CSelectorButton::keyReleaseEvent(QKeyEvent* event)
{
    if (IsActivationKey(event->key())) {
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void CSelectorButton::focusOutEvent(QFocusEvent* event)
{
    if (m_bKeyboardPopup)
        ClosePopup();
    QAbstractButton::focusOutEvent(event);
}

void CSelectorButton::ClosePopup()
{
    delete m_pPopup;
    m_pPopup = nullptr;
    m_bKeyboardPopup = false;
}

// --- CGenericInfo ----------------------------------------------------------------

CGenericInfo::CGenericInfo(QWidget* owner, const QPoint& screenPoint, const QString& text) : QDialog(owner)
{
    CTemplateDialog::Build(this, QStringLiteral("GenericInfo"));
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);

    auto* label = CTemplateDialog::Control<QLabel>(this, kInfoLabelId);
    const QFontMetrics metrics(label ? label->font() : font());
    const QSize textSize = metrics.size(0, text);
    const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setGeometry(screenPoint.x() + kPopupOffset, screenPoint.y() + kPopupOffset, textSize.width() + 2 * border + 2,
                textSize.height() + 2 * border);
    if (label) {
        label->setWordWrap(false);
        label->setGeometry(border + 1, border, textSize.width(), textSize.height());
        label->setText(text);
    }
    setStyleSheet(QStringLiteral("CGenericInfo { border: 1px solid black; }"));
    show();
}

QString CGenericInfo::Text() const
{
    const auto* label = CTemplateDialog::Control<QLabel>(this, kInfoLabelId);
    return label ? label->text() : QString();
}

// --- CHelpWnd --------------------------------------------------------------------

CHelpWnd::CHelpWnd(QWidget* parent) : QWidget(parent) {}

CHelpWnd::~CHelpWnd()
{
    delete m_pHelpPopup;
}

QSize CHelpWnd::PrintItem(QPainter*, QPoint*, const QFont*, const QFont*, int&, int&, bool)
{
    return QSize(0, 0);
}

CExtString& CHelpWnd::GetTitle(CExtString& title)
{
    return title;
}

void CHelpWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && !m_pHelpPopup)
        m_pHelpPopup = new CGenericInfo(m_pHelpParent, event->globalPosition().toPoint(), CExtString(m_nHelpID));
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::RightButton)
        event->accept();
}

void CHelpWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && m_pHelpPopup) {
        delete m_pHelpPopup;
        m_pHelpPopup = nullptr;
    }
    QWidget::mouseReleaseEvent(event);
}
