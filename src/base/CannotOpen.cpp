#include "base/CannotOpen.h"

#include "base/ExtString.h"
#include "platform/UDisks.h"

#include <cerrno>

namespace {

enum : unsigned {
    kCannotOpen = 2746,
    kJoinGroupOrAskUdisks = 2760,  // %1: the group of the device
    kAuthorisationNotGiven = 2761, // %1: the group of the device
};

}  // namespace

QString CannotOpenText(const QString& path, int error)
{
    QString text = CExtString(kCannotOpen);
    if (error == 0)
        return text;
    text += QStringLiteral("\n\n%1: %2").arg(path, qt_error_string(error));
    const QString group = QString::fromStdString(UDisks::AccessGroup(path.toStdString()));
    if (group.isEmpty())
        return text;
    if (error == EACCES || error == EPERM)
        text += QStringLiteral("\n\n") + CExtString(kJoinGroupOrAskUdisks).arg(group);
    else if (error == ECANCELED)
        text += QStringLiteral("\n\n") + CExtString(kAuthorisationNotGiven).arg(group);
    return text;
}
