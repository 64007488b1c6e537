// Dialog templates: the layout of a dialog window, read from the JSON files of
// res/templates, in dialog units. Window-free: widgets are built from it by
// CTemplateDialog.
#pragma once

#include <QRect>
#include <QSet>
#include <QString>
#include <QVector>
#include <optional>

struct CDialogControl
{
    enum class Kind { OwnerDraw, Button, DefButton, CheckBox, TriState, Radio, GroupBox, Label, Frame, Icon, Edit, ListBox, ComboBox };
    enum class Align { Left, Center, Right };

    static constexpr int kNoId = -1;

    int id = kNoId;
    Kind kind = Kind::Label;
    QString text;
    QRect rect;              // dialog units
    QSet<QString> style;     // "tabstop", "group", "disabled", "border" ...
    Align align = Align::Left;
    QString color;           // frames: "black", "gray" or "white"

    bool Has(const char* word) const { return style.contains(QLatin1String(word)); }
};

struct CDialogTemplate
{
    QString name;
    QString caption;
    QString fontFace;
    int fontPoints = 8;
    QRect rect;              // dialog units
    QSet<QString> style;     // "popup", "caption", "sysmenu", "thickframe" ...
    QVector<CDialogControl> controls;

    bool Has(const char* word) const { return style.contains(QLatin1String(word)); }
    const CDialogControl* Control(int id) const;

    // The template `name` (matched without regard to case) in the current language.
    static std::optional<CDialogTemplate> Load(const QString& name);
    // Nothing when the JSON is not a well-formed template.
    static std::optional<CDialogTemplate> Parse(const QByteArray& json);
};

// Dialog units to pixels, from the dialog font's average character width and height.
struct CDialogUnits
{
    int charWidth = 6;
    int charHeight = 13;

    int X(int units) const { return units * charWidth / 4; }
    int Y(int units) const { return units * charHeight / 8; }
    QRect ToPixels(const QRect& units) const
    {
        return QRect(X(units.x()), Y(units.y()), X(units.width()), Y(units.height()));
    }
};
