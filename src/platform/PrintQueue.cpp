#include "platform/PrintQueue.h"

#include <cups/cups.h>

namespace PrintQueue {

std::optional<std::string> LastRequestError()
{
    // Statuses up to 0x00ff are the successful ones ("successful-ok" and its variants).
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return std::nullopt;
    const char* text = cupsLastErrorString();
    return std::string(text && *text ? text : ippErrorString(cupsLastError()));
}

}  // namespace PrintQueue
