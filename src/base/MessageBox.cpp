/*
 * Turns each request into one call of Show, which runs a modal box or, once the program is
 * unattended, returns the default button at once without a window. The public functions differ
 * only in icon, buttons and use of the answer; string ids become text before Show is called.
 */
#include "base/MessageBox.h"

#include "base/Console.h"
#include "base/ExtString.h"
#include "base/OwnedDialog.h"

#include <QCoreApplication>
#include <atomic>

namespace {

std::atomic<bool> g_unattended{false};

QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    if (g_unattended.load()) {
        // The No button tells a question from a message: only a message's text goes to the
        // console, a question is answered without a trace.
        if (!buttons.testFlag(QMessageBox::No))
            Console::Complain(text);
        return defaultButton;
    }
    COwnedDialog<QMessageBox> box(icon, QCoreApplication::applicationName(), text, buttons, parent);
    box->setDefaultButton(defaultButton);
    // Escape or closing the box thus answers No to a question and Ok to a message.
    box->setEscapeButton(buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok);
    const int answer = box.Exec();
    // A box that went with its parent was answered by nobody: a question's answer is No.
    return box.Gone() ? defaultButton : static_cast<QMessageBox::StandardButton>(answer);
}

}  // namespace

void CMessageBox::Information(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

void CMessageBox::Information(QWidget* parent, unsigned stringId)
{
    Information(parent, CExtString(stringId));
}

void CMessageBox::Stop(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool CMessageBox::AskYesNo(QWidget* parent, unsigned stringId)
{
    return Show(parent, QMessageBox::Question, CExtString(stringId), QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void CMessageBox::SetUnattended(bool unattended)
{
    g_unattended.store(unattended);
}

bool CMessageBox::IsUnattended()
{
    return g_unattended.load();
}
