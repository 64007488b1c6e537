/*
 * Turns a loaded dialog template into child widgets whose places and sizes scale with the dialog
 * font. Build measures the font first, stores the units and the bitmap scale as properties of the
 * window, then creates, tags and places a widget for each control, and last ties labels to the
 * fields that follow them. Later lookups read those properties back from the window and its direct
 * children, so nothing is kept outside the widgets, and a window that was not built yields default
 * values or null.
 */
#include "base/TemplateDialog.h"

#include "base/Resources.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace {

constexpr const char* kControlIdProperty = "controlId";
constexpr const char* kUnitsProperty = "dialogUnits";
constexpr const char* kBitmapScaleProperty = "bitmapScale";
// An icon control shows the icon at the standard icon size and takes that size.
constexpr int kIconSize = 32;
// The resolution the bitmaps are drawn for.
constexpr double kBitmapDotsPerInch = 96.0;
constexpr double kMetresPerInch = 0.0254;

// The width is the 52-letter average rounded to the nearest pixel: 338 pixels give 338 / 26 = 13,
// then (13 + 1) / 2 = 7, where plain division by 52 would give 6.
CDialogUnits UnitsFromMetrics(const QFontMetrics& metrics)
{
    // The average width the dialog system uses: the 52 letters measured together.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return CDialogUnits{(letters / 26 + 1) / 2, metrics.height()};
}

// A group box whose mnemonic moves the focus into the group, as a dialog does: to the
// first enabled control that follows the box in the tab order and lies inside it (a
// checked radio button first). The group's controls are the box's siblings, so the
// standard group box, which looks among its children only, would find none.
class CTemplateGroupBox : public QGroupBox
{
public:
    using QGroupBox::QGroupBox;

protected:
    bool event(QEvent* event) override
    {
        // Only the mnemonic is handled here. When the group holds nothing that can take the focus,
        // the event goes on to the standard handling.
        if (event->type() == QEvent::Shortcut) {
            if (QWidget* target = FirstControlInside()) {
                target->setFocus(Qt::ShortcutFocusReason);
                return true;
            }
        }
        return QGroupBox::event(event);
    }

private:
    QWidget* FirstControlInside() const
    {
        QWidget* first = nullptr;
        // The focus chain is a ring, so the walk ends when it comes back to the box. Starting just
        // after the box makes the first hit the next one in tab order.
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            // Siblings share one coordinate system, so their geometries compare directly. A
            // control that sticks out of the box by even a pixel does not count as inside.
            if (w->parentWidget() != parentWidget() || !geometry().contains(w->geometry()))
                continue;
            if (!w->isEnabled() || !w->isVisibleTo(parentWidget()) || !(w->focusPolicy() & Qt::TabFocus))
                continue;
            // A checked radio button ends the search at once, even when an earlier candidate was
            // found, so that the focus lands on the current choice.
            if (const auto* radio = qobject_cast<QRadioButton*>(w); radio && radio->isChecked())
                return w;
            if (!first)
                first = w;
        }
        return first;
    }
};

// The icon resource `name`, drawn at `size` for the pixel density `ratio`: the picture
// drawn for twice the density (NAME@2x.png) serves high-density screens.
QPixmap IconPixmap(const QString& name, int size, qreal ratio)
{
    const QIcon icon = CTemplateDialog::Picture(QStringLiteral(":/icons/%1.png").arg(name.toUpper()));
    return icon.isNull() ? QPixmap() : icon.pixmap(QSize(size, size), ratio);
}

Qt::WindowFlags FlagsOf(const CDialogTemplate& t)
{
    if (!t.Has("caption"))
        return Qt::Tool | Qt::FramelessWindowHint;
    // CustomizeWindowHint switches off the default title bar buttons, so the window shows just
    // those the template's styles add below. A minimize box makes it an ordinary window instead of
    // a dialog.
    Qt::WindowFlags flags = (t.Has("minimizebox") ? Qt::Window : Qt::Dialog) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.Has("sysmenu"))
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.Has("minimizebox"))
        flags |= Qt::WindowMinimizeButtonHint;
    if (t.Has("maximizebox"))
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

Qt::Alignment AlignmentOf(CDialogControl::Align align)
{
    switch (align) {
    case CDialogControl::Align::Center: return Qt::AlignHCenter | Qt::AlignTop;
    case CDialogControl::Align::Right: return Qt::AlignRight | Qt::AlignTop;
    case CDialogControl::Align::Left: break;
    }
    return Qt::AlignLeft | Qt::AlignTop;
}

QString WithoutMnemonic(QString text)
{
    // Double ampersands stand for a literal one and are parked as \x01 while the single ones are
    // removed: "Save && E&xit" becomes "Save & Exit".
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

bool HasMnemonic(const QString& text)
{
    // A "&&" shrinks by one character without being a mnemonic, so that loss is discounted. "Save
    // && Exit" goes from 12 to 11 characters, and 11 < 12 - 1 is false; "&Name" goes from 5 to 4,
    // and 4 < 5 is true.
    return WithoutMnemonic(text).size() < text.size() - text.count(QStringLiteral("&&"));
}

bool TakesFocus(CDialogControl::Kind kind)
{
    using Kind = CDialogControl::Kind;
    return kind != Kind::Label && kind != Kind::Frame && kind != Kind::GroupBox && kind != Kind::Icon;
}

// A label's mnemonic moves the focus to the control that follows it in the template, as a
// dialog's static text does: the label takes that control as its buddy and keeps the '&'
// so that the letter is underlined and bound, and a buddy without a name of its own is
// named by the label. A label with nothing after it to focus shows its text without the
// mnemonic.
void SetLabelBuddies(const QVector<CDialogControl>& controls, const QList<QWidget*>& widgets)
{
    // Both lists run in parallel: index i is the same control in the template and in the window,
    // which holds because Build appends one entry per control.
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        auto* label = qobject_cast<QLabel*>(widgets[i]);
        const CDialogControl& control = controls[i];
        // Icons are QLabels too, so the cast alone is not enough and the kind is checked as well.
        if (!label || control.kind != CDialogControl::Kind::Label || !HasMnemonic(control.text))
            continue;
        for (qsizetype next = i + 1; next < widgets.size(); ++next) {
            if (TakesFocus(controls[next].kind)) {
                // MakeWidget stripped the mnemonic from the label, so the original text is put
                // back now that there is a control for it to reach.
                label->setText(control.text);
                label->setBuddy(widgets[next]);
                if (widgets[next]->accessibleName().isEmpty())
                    widgets[next]->setAccessibleName(WithoutMnemonic(control.text));
                break;
            }
        }
    }
}

QFrame* MakeFrame(const CDialogControl& control, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    QPalette palette = frame->palette();
    const QColor color = control.color == QLatin1String("white") ? QColor(Qt::white)
                       : control.color == QLatin1String("gray")  ? QColor(128, 128, 128)
                                                                 : QColor(Qt::black);
    // A plain frame is drawn in the WindowText colour, so the palette entry sets the line colour.
    palette.setColor(QPalette::WindowText, color);
    frame->setPalette(palette);
    // A frame may cover other controls; clicks inside it must reach them.
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    return frame;
}

// `radioGroup` carries the open group from one call to the next: a radio button joins it, or
// starts a new one when there is none or when it has the "group" style. Radios A (group), B, C
// (group) thus form the sets A-B and C. The window owns the widgets and the groups.
QWidget* MakeWidget(const CDialogControl& control, QWidget* parent, QButtonGroup*& radioGroup)
{
    using Kind = CDialogControl::Kind;
    switch (control.kind) {
    case Kind::OwnerDraw:
    case Kind::Button:
    case Kind::DefButton: {
        auto* button = new QPushButton(control.text, parent);
        // In a QDialog, push buttons are auto-default unless told otherwise, and the focused one
        // would then take Enter from the template's default button.
        button->setAutoDefault(false);
        button->setDefault(control.kind == Kind::DefButton);
        return button;
    }
    case Kind::CheckBox:
    case Kind::TriState: {
        auto* box = new QCheckBox(control.text, parent);
        box->setTristate(control.kind == Kind::TriState);
        return box;
    }
    case Kind::Radio: {
        // The group makes them exclusive; left auto-exclusive, they are radio buttons to
        // assistive technologies too.
        auto* radio = new QRadioButton(control.text, parent);
        if (!radioGroup || control.Has("group"))
            radioGroup = new QButtonGroup(parent);
        radioGroup->addButton(radio);
        return radio;
    }
    case Kind::GroupBox:
        return new CTemplateGroupBox(control.text, parent);
    case Kind::Label: {
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        label->setText(WithoutMnemonic(control.text));
        label->setAlignment(AlignmentOf(control.align));
        label->setWordWrap(true);
        return label;
    }
    case Kind::Frame:
        return MakeFrame(control, parent);
    case Kind::Icon: {
        auto* label = new QLabel(parent);
        const QPixmap icon = IconPixmap(control.text, kIconSize, parent->devicePixelRatioF());
        // A missing icon leaves an empty label, so the control still exists and can be found by
        // its id.
        if (!icon.isNull())
            label->setPixmap(icon);
        return label;
    }
    case Kind::Edit: {
        auto* edit = new QLineEdit(parent);
        edit->setFrame(control.Has("border"));
        edit->setReadOnly(control.Has("readonly"));
        return edit;
    }
    case Kind::ListBox:
        return new QListWidget(parent);
    case Kind::ComboBox:
        // A drop-down list: its height in the template includes the open list.
        return new QComboBox(parent);
    }
    return nullptr;
}

}  // namespace

bool CTemplateDialog::Build(QWidget* window, const QString& name)
{
    const std::optional<CDialogTemplate> dialogTemplate = CDialogTemplate::Load(name);
    if (!dialogTemplate)
        return false;
    Build(window, *dialogTemplate);
    return true;
}

void CTemplateDialog::Build(QWidget* window, const CDialogTemplate& t)
{
    // Changing the flags hides a window that is already visible, so callers show it after
    // building.
    window->setWindowFlags(FlagsOf(t));
    window->setWindowTitle(t.caption);
    const QFont font = DialogFont(t);
    window->setFont(font);
    const CDialogUnits units = UnitsOf(font);
    // The units are kept with the window, so later conversions match the layout even if the
    // window's font changes afterwards.
    window->setProperty(kUnitsProperty, QPoint(units.charWidth, units.charHeight));
    window->setProperty(kBitmapScaleProperty, BitmapScale(font));

    const QSize size = units.ToPixels(t.rect).size();
    // Without a thick frame the minimum and maximum sizes become equal, which is how MoveDown
    // later recognizes a fixed window.
    if (t.Has("thickframe"))
        window->resize(size);
    else
        window->setFixedSize(size);

    QButtonGroup* radioGroup = nullptr;
    QList<QWidget*> widgets;
    for (const CDialogControl& control : t.controls) {
        QWidget* widget = MakeWidget(control, window, radioGroup);
        widgets.append(widget);
        // Any other control with the "group" style closes the open radio group, so the next radio
        // button starts a fresh one even without that style itself.
        if (control.kind != CDialogControl::Kind::Radio && control.Has("group"))
            radioGroup = nullptr;
        SetControlId(widget, control.id);
        widget->setGeometry(units.ToPixels(control.rect));
        // These two corrections come after setGeometry: they keep the template's position and
        // override its size. A combo box gets the height of its closed field.
        if (control.kind == CDialogControl::Kind::Icon)
            widget->resize(kIconSize, kIconSize);
        if (control.kind == CDialogControl::Kind::ComboBox)
            widget->resize(widget->width(), widget->sizeHint().height());
        widget->setEnabled(!control.Has("disabled"));
        // A label's name is the text it shows now, which is QLabel's own.
        if (!control.text.isEmpty() && control.kind != CDialogControl::Kind::Icon
            && control.kind != CDialogControl::Kind::Label)
            widget->setAccessibleName(WithoutMnemonic(control.text));
        if (control.kind == CDialogControl::Kind::Label || control.kind == CDialogControl::Kind::Frame
            || control.kind == CDialogControl::Kind::GroupBox || control.kind == CDialogControl::Kind::Icon)
            widget->setFocusPolicy(Qt::NoFocus);
        else
            widget->setFocusPolicy(control.Has("tabstop") ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // This waits until all widgets exist, since a label's partner comes after it in the template.
    // By now controls with text have their own accessible names, which the label must not
    // override.
    SetLabelBuddies(t.controls, widgets);
}

QFont CTemplateDialog::DialogFont(const CDialogTemplate& t)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    // A missing or negative size in the template falls back to 8 points.
    font.setPointSize(t.fontPoints > 0 ? t.fontPoints : 8);
    return font;
}

CDialogUnits CTemplateDialog::UnitsOf(const QFont& font)
{
    return UnitsFromMetrics(QFontMetrics(font));
}

double CTemplateDialog::BitmapScale(const QFont& font)
{
    // A device of 96 dots per inch, for the units the bitmaps fit.
    QImage reference(1, 1, QImage::Format_ARGB32);
    // 96 / 0.0254 is about 3779.5, rounded to 3780 dots per metre. With this set on the image, the
    // same point size is measured as on a 96 dpi screen.
    const int dotsPerMetre = qRound(kBitmapDotsPerInch / kMetresPerInch);
    reference.setDotsPerMeterX(dotsPerMetre);
    reference.setDotsPerMeterY(dotsPerMetre);
    const CDialogUnits designed = UnitsFromMetrics(QFontMetrics(font, &reference));
    const CDialogUnits actual = UnitsOf(font);
    if (designed.charWidth <= 0 || designed.charHeight <= 0)
        return 1.0;
    // The smaller ratio wins, so bitmaps fit in both directions. Designed units of 7 by 14 against
    // actual ones of 6 by 13 give min(0.857, 0.929) = 0.857; larger actual units stay at 1.
    return qMin(1.0, qMin(static_cast<double>(actual.charWidth) / designed.charWidth,
                          static_cast<double>(actual.charHeight) / designed.charHeight));
}

QIcon CTemplateDialog::Picture(const QString& path)
{
    QIcon icon;
    const QStringList files = CResources::ImageFiles(path);
    // Without the picture itself, a double-density one alone would not be the image.
    if (files.value(0) != path)
        return icon;
    for (const QString& file : files) {
        QImageReader reader(file, QFileInfo(file).suffix().toLatin1());
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        // A file that cannot be decoded is skipped, so the icon may hold fewer sizes than there
        // are files, or be null.
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

double CTemplateDialog::BitmapScale(const QWidget* window)
{
    const QVariant scale = window ? window->property(kBitmapScaleProperty) : QVariant();
    return scale.isValid() ? scale.toDouble() : 1.0;
}

CDialogUnits CTemplateDialog::UnitsOf(const QWidget* window)
{
    // A window without the property gives the point (0, 0), which selects the default units.
    const QPoint units = window->property(kUnitsProperty).toPoint();
    if (units.x() <= 0 || units.y() <= 0)
        return CDialogUnits{};
    return CDialogUnits{units.x(), units.y()};
}

QWidget* CTemplateDialog::Control(const QWidget* window, int id)
{
    // Untagged children report kNoId as well, so searching for it would return an arbitrary
    // widget.
    if (!window || id == CDialogControl::kNoId)
        return nullptr;
    // Controls nested deeper are not found. If an id occurs twice, the first child in the window's
    // list wins.
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (ControlId(child) == id)
            return child;
    return nullptr;
}

void CTemplateDialog::MoveDown(QWidget* window, int y, int pixels)
{
    if (!window || pixels <= 0)
        return;
    // The top edge decides: with y = 100 and 20 pixels, a control at 100 moves to 120 and one at
    // 99 stays. Child windows are skipped because their positions are not relative to this window.
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->y() >= y)
            child->move(child->x(), child->y() + pixels);
    const int height = window->height() + pixels;
    // A fixed-size window would ignore resize beyond its limits, so the limits themselves are
    // moved.
    if (window->minimumHeight() == window->maximumHeight())
        window->setFixedHeight(height);
    else
        window->resize(window->width(), height);
}

int CTemplateDialog::ControlId(const QWidget* control)
{
    const QVariant id = control ? control->property(kControlIdProperty) : QVariant();
    return id.isValid() ? id.toInt() : CDialogControl::kNoId;
}

void CTemplateDialog::SetControlId(QWidget* widget, int id)
{
    widget->setProperty(kControlIdProperty, id);
    if (id != CDialogControl::kNoId)
        widget->setObjectName(QStringLiteral("control%1").arg(id));
}

// Takes ownership of `replacement` in either case; after a null result the caller's pointer is
// dangling. Pointers to the old control are invalid after success.
QWidget* CTemplateDialog::Replace(QWidget* window, int id, QWidget* replacement)
{
    QWidget* old = Control(window, id);
    if (!old) {
        delete replacement;
        return nullptr;
    }
    replacement->setParent(old->parentWidget());
    SetControlId(replacement, id);
    replacement->setGeometry(old->geometry());
    replacement->setEnabled(old->isEnabled());
    replacement->setFocusPolicy(old->focusPolicy());
    if (replacement->accessibleName().isEmpty())
        replacement->setAccessibleName(old->accessibleName());
    // Stacking and tab order are set relative to the old widget while it still exists; once it is
    // deleted, the replacement holds its place in both.
    replacement->stackUnder(old);
    if (old->focusPolicy() != Qt::NoFocus)
        QWidget::setTabOrder(old, replacement);
    // setParent hid the replacement. isHidden tells whether the old control was hidden itself,
    // whereas isVisible would also be false while the window is not yet shown.
    replacement->setVisible(!old->isHidden());
    delete old;
    return replacement;
}
