// Modal dialogs and message boxes of windows that may be deleted while the dialog is open:
// a sector view closed by its Quit through the accessibility bus, a drive that goes, a
// termination signal.
#pragma once

#include <QPointer>
#include <utility>

class QWidget;

// A modal dialog with one owner, its parent window: made on the heap as the parent's child,
// never on the stack. When the parent goes while the dialog is open, the dialog goes with
// it and its exec() ends Rejected; Gone() then tells the holder that the parent and all it
// owned (the action that opened the dialog, the buffers it lent) are gone too, so that the
// code after Exec touches none of them. A dialog still there when the holder goes out of
// scope is deleted by the holder.
template <class Dialog>
class COwnedDialog
{
public:
    template <class... Arguments>
    explicit COwnedDialog(Arguments&&... arguments) : m_pDialog(new Dialog(std::forward<Arguments>(arguments)...))
    {
    }
    ~COwnedDialog() { delete m_pDialog.data(); }
    COwnedDialog(const COwnedDialog&) = delete;
    COwnedDialog& operator=(const COwnedDialog&) = delete;

    // Runs the dialog modally: its result, Rejected when it went meanwhile.
    int Exec() { return m_pDialog->exec(); }
    bool Gone() const { return m_pDialog.isNull(); }
    Dialog* operator->() const { return m_pDialog.data(); }
    Dialog& operator*() const { return *m_pDialog; }

private:
    QPointer<Dialog> m_pDialog;
};

// Deletes the dialogs and boxes open on `window` (its child dialogs), each exec() ending
// Rejected. For a window that goes while one may be open: it closes them before the objects
// they borrow (its tools, its buffers) go.
void CloseChildDialogs(QWidget* window);
