/*
 * Turns the keys pressed in a line edit into changes of a CNumField and tells the window about
 * them. The field object holds the value and the text merely shows it, so a change goes to m_field
 * first, then to the text, and the message to the window comes last: the receiver runs
 * synchronously and must find both up to date. Without CTRL the stepping keys move this field
 * alone; with CTRL they are passed to the window, which steps the whole position.
 */
#include "view/NumEdit.h"

#include "base/ExtString.h"
#include "base/TemplateDialog.h"
#include "base/WindowMessage.h"
#include "view/SectorPosition.h"

#include <QApplication>
#include <QPointer>
#include <QKeyEvent>

namespace {

bool IsEnterKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Compares with the ASCII digits, so digits of other scripts are refused.
bool IsDigitOrBackspace(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace)
        return true;
    const QString text = event->text();
    return text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9');
}

// A key that types a character, as opposed to editing and shortcut keys (Delete,
// arrows, CTRL+V ...), which the line edit handles without the value being read again.
bool TypesCharacter(const QKeyEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    return event->key() == Qt::Key_Backspace || (!text.isEmpty() && text[0].isPrint());
}

}  // namespace

CNumEdit::CNumEdit(QWidget* parent, CMessageTarget* notify, int controlId, std::int64_t value, std::int64_t count,
                   bool takeFocus)
    : QLineEdit(parent), m_pParentView(notify), m_field(value, count)
{
    // With a control of this id in the parent's template, the field takes its place; otherwise it
    // just receives the id.
    if (CTemplateDialog::Control(parent, controlId))
        CTemplateDialog::Replace(parent, controlId, this);
    else
        CTemplateDialog::SetControlId(this, controlId);
    if (count != 0)
        ShowValue();
    else
        setEnabled(false);
    // Depends on the count alone: a count of 100 gives room for 4 characters.
    setMaxLength(m_field.TextLimit());
    // With the whole text selected, the first digit typed replaces the old value.
    if (takeFocus && count != 0) {
        setFocus(Qt::OtherFocusReason);
        selectAll();
    }
}

bool CNumEdit::Step(std::int64_t amount, bool relative, bool notify)
{
    if (m_field.Count() == 0)
        return false;
    const CNumField::StepResult result = m_field.Step(amount, relative);
    ShowValue();
    // The field has recorded the commit even when `notify` is false, so the same value is not
    // reported by a later step or focus loss.
    if (result.committed && notify)
        SendCommit();
    return result.wrapped;
}

void CNumEdit::GoFirst()
{
    if (m_field.Count() == 0)
        return;
    const bool committed = m_field.GoFirst();
    ShowValue();
    if (committed)
        SendCommit();
}

void CNumEdit::GoLast()
{
    if (m_field.Count() == 0)
        return;
    const bool committed = m_field.GoLast();
    ShowValue();
    if (committed)
        SendCommit();
}

void CNumEdit::keyPressEvent(QKeyEvent* event)
{
    // Enter always reads the sector again, even when nothing changed.
    if (IsEnterKey(event->key())) {
        event->accept();
        m_field.CommitOnEnter();
        ShowValue();
        SendCommit();
        return;
    }
    // CTRL by itself must not reach MarkTyped below: holding it for a step is not typing.
    if (event->key() == Qt::Key_Control)
        return QLineEdit::keyPressEvent(event);
    if (HandleStepKey(event)) {
        event->accept();
        return;
    }
    // Marking is harmless when the value stays the same, since CommitOnFocusLoss also compares it
    // with the committed one.
    m_field.MarkTyped();
    if (!TypesCharacter(event))
        return QLineEdit::keyPressEvent(event);
    TypeCharacter(event);
}

void CNumEdit::focusOutEvent(QFocusEvent* event)
{
    // A text emptied by Backspace shows the value the field holds again.
    if (m_field.Count() != 0)
        ShowValue();
    // The read the commit asks for may ask a question, and the window may go meanwhile.
    const QPointer<CNumEdit> alive(this);
    // The field notes the commit before the message goes out, so a second focus loss during that
    // message finds nothing left to report.
    if (m_field.CommitOnFocusLoss())
        SendCommit();
    if (alive)
        QLineEdit::focusOutEvent(event);
}

// Returns false for keys that do not step, and keyPressEvent then goes on to treat them as typing
// or editing.
bool CNumEdit::HandleStepKey(const QKeyEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier)
        return SendStepToWindow(event);
    switch (event->key()) {
    case Qt::Key_PageUp: Step(-m_field.PageStep(), true, true); return true;
    case Qt::Key_PageDown: Step(m_field.PageStep(), true, true); return true;
    case Qt::Key_Up: Step(-1, true, true); return true;
    case Qt::Key_Down: Step(1, true, true); return true;
    case Qt::Key_Home: GoFirst(); return true;
    case Qt::Key_End: GoLast(); return true;
    default: return false;
    }
}

bool CNumEdit::SendStepToWindow(const QKeyEvent* event)
{
    const std::optional<CSectorStep> step = SectorStepForKey(event->key());
    if (!step)
        return false;
    // CTRL+HOME sends direction -1 with amount 0, CTRL+PAGEDOWN direction 1 with amount 10.
    m_pParentView->SendMessage(WM_NUMEDIT_STEP, static_cast<WPARAM>(step->direction), step->amount);
    return true;
}

// Lets the line edit apply the key first and then judges the whole text. With a count of 100 and
// "12" shown, typing 5 gives "125", which is above 99: the text goes back to "12" with a beep. A
// text emptied by Backspace counts as 0 and stays empty for now.
void CNumEdit::TypeCharacter(QKeyEvent* event)
{
    if (!IsDigitOrBackspace(event)) {
        event->accept();
        QApplication::beep();
        return;
    }
    const std::int64_t oldValue = m_field.Value();
    QLineEdit::keyPressEvent(event);
    if (!m_field.TakeTyped(CExtString(text()).ToUInt64())) {
        setText(CExtString().FormatNumber64(static_cast<std::uint64_t>(oldValue), 10, 1));
        QApplication::beep();
    }
}

void CNumEdit::ShowValue()
{
    setText(CExtString().FormatNumber64(static_cast<std::uint64_t>(m_field.Value()), 10, 1));
}

void CNumEdit::SendCommit()
{
    // The message carries the low 32 bits, as its receivers expect; the window reads the
    // full 64-bit value of every field itself.
    m_pParentView->SendMessage(WM_NUMEDIT_COMMIT, 0, static_cast<std::uint32_t>(m_field.Value()));
}
