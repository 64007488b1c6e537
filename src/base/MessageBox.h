// Message boxes of the program: caption the application name, texts from the string table.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// A box belongs to its parent alone (see COwnedDialog): a parent deleted while its box is
// open takes the box along, and the box then ends with its default answer (No for a
// question). The caller finds out whether its window is still there by a QPointer of its own.
class CMessageBox
{
public:
    // Information icon and an OK button (device failures, warnings).
    static void Information(QWidget* parent, const QString& text);
    static void Information(QWidget* parent, unsigned stringId);
    // Stop icon and an OK button (file errors).
    static void Stop(QWidget* parent, const QString& text);
    // A Yes/No question with the question icon and No as the default button; true on Yes.
    static bool AskYesNo(QWidget* parent, unsigned stringId);

    // From now on no box is shown: a question takes its default answer (No) and a message
    // goes to standard error. For a program that ends without a user to answer (a
    // termination signal), so that nothing is written without the user's Yes.
    static void SetUnattended(bool unattended);
    static bool IsUnattended();
};
