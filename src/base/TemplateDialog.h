// Builds the widgets of a dialog template into a window and finds them again by
// control id.
#pragma once

#include "base/DialogTemplate.h"

#include <QFont>
#include <QIcon>
#include <QWidget>

class CTemplateDialog
{
public:
    // Lays out `window` from the template `name`: window flags, caption, font, client
    // size and one child widget per control, in template (and so tab) order. Returns
    // false, leaving the window empty, when the template cannot be loaded.
    static bool Build(QWidget* window, const QString& name);
    static void Build(QWidget* window, const CDialogTemplate& dialogTemplate);

    // The desktop's face for the template font ("Helv", "MS Sans Serif" are the small
    // sans-serif dialog face) and the dialog units it gives.
    static QFont DialogFont(const CDialogTemplate& dialogTemplate);
    static CDialogUnits UnitsOf(const QFont& font);
    // The units `window` was built with (the default units when it was not built).
    static CDialogUnits UnitsOf(const QWidget* window);
    // How much the bitmaps of `window` shrink: the ratio of its dialog units to the units
    // its font gives at 96 dots per inch, the resolution the selector bitmaps are drawn
    // for, and at most 1. A smaller font (a lower font resolution) shrinks the template
    // cells; the bitmaps shrink with them, so that selectors never overlap. 1 for a
    // window not built from a template.
    static double BitmapScale(const QWidget* window);
    static double BitmapScale(const QFont& font);

    // The picture resource `path` (":/bitmaps/REFRDSKU.png") as an icon of its image files
    // (CResources::ImageFiles); a null icon when the file itself is missing. Each file is
    // decoded as its suffix says, without loading the image plugins to guess the format.
    static QIcon Picture(const QString& path);

    // The control of `window` with that id, or null.
    static QWidget* Control(const QWidget* window, int id);
    template <class Widget>
    static Widget* Control(const QWidget* window, int id) { return qobject_cast<Widget*>(Control(window, id)); }
    // The id of a control (CDialogControl::kNoId for a widget that is not one).
    static int ControlId(const QWidget* control);
    // Marks `widget` as the control with that id.
    static void SetControlId(QWidget* widget, int id);

    // Moves every control of `window` that lies wholly below `y` (in pixels) down by
    // `pixels`, and makes the window that much taller: room for a control that grew.
    static void MoveDown(QWidget* window, int y, int pixels);

    // Puts `replacement` in the place of the control `id`: same parent, geometry,
    // text-free id, enabled state, visibility and place in the tab order; the old
    // widget is deleted. Returns the replacement, or null (and deletes it) when
    // `window` has no such control.
    static QWidget* Replace(QWidget* window, int id, QWidget* replacement);
};
