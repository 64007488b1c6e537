#include "base/OwnedDialog.h"

#include <QDialog>
#include <QList>

void CloseChildDialogs(QWidget* window)
{
    if (!window)
        return;
    QList<QPointer<QDialog>> dialogs;
    for (QObject* child : window->children())
        if (auto* dialog = qobject_cast<QDialog*>(child))
            dialogs.append(dialog);
    // The last opened first: it may borrow from one opened before it (a printer dialog from
    // the print dialog's printer).
    for (auto dialog = dialogs.crbegin(); dialog != dialogs.crend(); ++dialog)
        delete dialog->data();
}
