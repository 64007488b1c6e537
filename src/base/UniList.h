// A list box of a dialog template that keeps and draws UTF-16 strings, with a Unicode
// display font of its own (CUniFont). It takes the place of the template's list box control;
// everything else is the platform list box. User-interface thread only.
#pragma once

#include "base/UniFont.h"

#include <QListWidget>
#include <memory>
#include <string>
#include <string_view>

class CUniList : public QListWidget
{
    Q_OBJECT
public:
    // Takes over the control `controlId` of `parent`. When there is no such control the list
    // has no place in the dialog (it stays a hidden parentless widget); its font holder is
    // made in either case. The third argument is not used.
    CUniList(QWidget* parent, int controlId, int unused = 0);
    ~CUniList() override;

    // Puts this list in the place of the control `controlId` of `parent`; false when there
    // is none.
    bool SubclassDlgItemW(int controlId, QWidget* parent);

    // Appends a UTF-16 item as it stands and returns its index.
    int AddStringW(std::u16string_view text);
    // The UTF-16 text of item `index`; empty for an index out of range.
    std::u16string GetTextW(int index) const;
    // Empties the list.
    void ResetContent();

    // Sizes the list, once its items are in, as a list box of its template height shows
    // them: as many whole rows as that height holds inside the frame (at least one), and,
    // when an item is wider than the rows, the horizontal scroll bar below them, never over
    // a row. Returns by how many pixels the list grew past its template place (0 when it
    // did not); the dialog moves what lies below by as much (CTemplateDialog::MoveDown).
    int FitRows();

    // The list's font holder; null when making it failed.
    std::unique_ptr<CUniFont> m_pFont;
};
