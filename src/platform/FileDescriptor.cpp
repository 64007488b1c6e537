/*
 * Opens descriptors with close-on-exec set and closes them without disturbing errno, so a caller
 * can still report an earlier failure after cleanup.
 */
#include "platform/FileDescriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

CFileDescriptor CFileDescriptor::Open(const std::string& path, int flags)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return CFileDescriptor(fd);
}

void CFileDescriptor::Close()
{
    if (m_fd < 0)
        return;
    const int saved = errno;
    ::close(m_fd);
    m_fd = -1;
    errno = saved;
}
