/*
 * Asks isatty about a descriptor; an invalid one counts as no terminal.
 */
#include "platform/Terminal.h"

#include <unistd.h>

namespace Terminal {

bool IsTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

}  // namespace Terminal
