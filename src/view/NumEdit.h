// One position field of the sector view window (sector, head or track): digits only,
// a value within 0 to count - 1, stepping keys with run-around, and notifications to
// the window: WM_NUMEDIT_COMMIT when a value is committed, WM_NUMEDIT_STEP when the
// user steps the whole position with CTRL held.
#pragma once

#include "view/NumField.h"

#include <QLineEdit>
#include <cstdint>

class CMessageTarget;

class CNumEdit : public QLineEdit
{
    Q_OBJECT
public:
    // Takes the place of the edit control `controlId` of `parent`; `notify` (the window
    // itself) receives the messages, synchronously. A field with count 0 is disabled
    // for good and keeps the template's empty text.
    CNumEdit(QWidget* parent, CMessageTarget* notify, int controlId, std::int64_t value, std::int64_t count,
             bool takeFocus);

    std::int64_t Value() const { return m_field.Value(); }
    std::int64_t Count() const { return m_field.Count(); }
    int PageStep() const { return m_field.PageStep(); }

    // Adds (relative) or sets the value with run-around; the text follows, and a value
    // that differs from the committed one is committed, reported when `notify` is set.
    // Returns whether the value ran around an end.
    bool Step(std::int64_t amount, bool relative, bool notify);
    void GoFirst();
    void GoLast();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool HandleStepKey(const QKeyEvent* event);
    bool SendStepToWindow(const QKeyEvent* event);
    void TypeCharacter(QKeyEvent* event);
    void ShowValue();
    void SendCommit();

    CMessageTarget* const m_pParentView;
    CNumField m_field;
};
