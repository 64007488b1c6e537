#include "platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The write end of the pipe of the installed instance; -1 when none is installed.
std::atomic<int> g_writeFd{-1};

extern "C" void OnTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a pending signal: losing this byte changes nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

struct CTerminationSignals::SavedActions
{
    struct sigaction previous[std::size(kSignals)] = {};
    // How many of kSignals have this program's handler.
    std::size_t installed = 0;
};

std::unique_ptr<CTerminationSignals> CTerminationSignals::Install()
{
    if (g_writeFd.load() >= 0)
        return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;

    std::unique_ptr<CTerminationSignals> signals(new CTerminationSignals);
    signals->m_nReadFd = fds[0];
    signals->m_pSaved = std::make_unique<SavedActions>();
    g_writeFd.store(fds[1]);

    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the next signal of the same kind takes its default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    SavedActions& saved = *signals->m_pSaved;
    for (; saved.installed < std::size(kSignals); ++saved.installed)
        if (::sigaction(kSignals[saved.installed], &action, &saved.previous[saved.installed]) != 0)
            return nullptr;  // the destructor restores what was set and closes the pipe
    return signals;
}

CTerminationSignals::~CTerminationSignals()
{
    if (m_pSaved)
        for (std::size_t i = 0; i < m_pSaved->installed; ++i)
            ::sigaction(kSignals[i], &m_pSaved->previous[i], nullptr);
    const int writeFd = g_writeFd.exchange(-1);
    if (writeFd >= 0)
        ::close(writeFd);
    if (m_nReadFd >= 0)
        ::close(m_nReadFd);
}

int CTerminationSignals::TakeSignal()
{
    int last = 0;
    unsigned char byte = 0;
    while (::read(m_nReadFd, &byte, 1) == 1)
        last = byte;
    return last;
}
