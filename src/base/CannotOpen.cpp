/*
 * Turns the error number of a failed open into text for the user, either as paragraphs for a
 * message or in a compact form. The number may be a system errno or one of the UDisks and
 * NbdExport codes. Both forms take the reason from OpenFailureReason and add what Advice suggests,
 * if anything.
 */
#include "base/CannotOpen.h"

#include "base/ExtString.h"
#include "platform/NbdExport.h"
#include "platform/UDisks.h"

#include <cerrno>

namespace {

enum : unsigned {
    kCannotOpen = 2746,
    kJoinGroupOrAskUdisks = 2760,  // %1: the group of the device
    kAuthorisationNotGiven = 2761, // %1: the group of the device
    kNoSystemBusReason = 2762,
    kNoServiceReason = 2763,
    kUnknownDeviceReason = 2764,
    kNotAuthorisedReason = 2765,
    kNoAgentReason = 2766,
    kJoinGroupOrStartUdisks = 2767,  // %1: the group
    kJoinGroupOrAskAdministrator = 2768,
    kStartAgentOrJoinGroup = 2769,
    kJoinGroup = 2770,
    kCannotOpenLine = 2771,  // %1: the path, %2: the reason
    kNoQemuNbdReason = 6300,
};

// What to do about `error` on block device `path`; empty when nothing helps.
QString Advice(const QString& path, int error)
{
    // Every advice text names the device's group, so without a group there is none to give.
    const QString group = QString::fromStdString(UDisks::AccessGroup(path.toStdString()));
    if (group.isEmpty())
        return {};
    switch (error) {
    case EACCES:
    case EPERM: return CExtString(kJoinGroupOrAskUdisks).arg(group);
    case ECANCELED: return CExtString(kAuthorisationNotGiven).arg(group);
    case UDisks::kNoSystemBus:
    case UDisks::kNoService: return CExtString(kJoinGroupOrStartUdisks).arg(group);
    case UDisks::kNotAuthorised: return CExtString(kJoinGroupOrAskAdministrator).arg(group);
    case UDisks::kNoAgent: return CExtString(kStartAgentOrJoinGroup).arg(group);
    case UDisks::kUnknownDevice: return CExtString(kJoinGroup).arg(group);
    // Other errors get a reason but no advice, kNoQemuNbd among them.
    default: return {};
    }
}

}  // namespace

QString OpenFailureReason(int error)
{
    switch (error) {
    case UDisks::kNoSystemBus: return CExtString(kNoSystemBusReason);
    case UDisks::kNoService: return CExtString(kNoServiceReason);
    case UDisks::kUnknownDevice: return CExtString(kUnknownDeviceReason);
    case UDisks::kNotAuthorised: return CExtString(kNotAuthorisedReason);
    case UDisks::kNoAgent: return CExtString(kNoAgentReason);
    case NbdExport::kNoQemuNbd: return CExtString(kNoQemuNbdReason);
    // System errno values end here. ECANCELED does too: it has its own advice but no reason text
    // of its own.
    default: return qt_error_string(error);
    }
}

QString CannotOpenText(const QString& path, int error)
{
    QString text = CExtString(kCannotOpen);
    // Zero means that no cause is known, so the heading stands alone.
    if (error == 0)
        return text;
    // Both values are filled in by one call, so a path such as /tmp/%2.img keeps its %2 instead of
    // receiving the reason there.
    text += QStringLiteral("\n\n%1: %2").arg(path, OpenFailureReason(error));
    const QString advice = Advice(path, error);
    return advice.isEmpty() ? text : text + QStringLiteral("\n\n") + advice;
}

QString CannotOpenLine(const QString& path, int error)
{
    const QString line = CExtString(kCannotOpenLine).arg(path, OpenFailureReason(error));
    const QString advice = Advice(path, error);
    // With advice the result spans two lines, the second holding the advice.
    return advice.isEmpty() ? line : line + QLatin1Char('\n') + advice;
}
