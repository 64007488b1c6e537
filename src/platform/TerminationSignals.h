// SIGTERM and SIGINT (logout, Ctrl+C in a terminal) turned into a byte on a pipe, so that
// the event loop ends the program in order instead of the signal killing it mid-way.
#pragma once

#include <memory>

class CTerminationSignals
{
public:
    // Installs the handlers, which write the signal number to a pipe and then give the
    // signal back its default action: a second signal ends a program that hangs while
    // shutting down. Null when the pipe or a handler cannot be set up. One instance at a
    // time; the destructor puts the previous handlers back.
    static std::unique_ptr<CTerminationSignals> Install();
    ~CTerminationSignals();
    CTerminationSignals(const CTerminationSignals&) = delete;
    CTerminationSignals& operator=(const CTerminationSignals&) = delete;

    // Readable when a signal arrived (non-blocking).
    int ReadDescriptor() const { return m_nReadFd; }
    // Drains the pipe; returns the last signal number read, or 0 when none was pending.
    int TakeSignal();

private:
    CTerminationSignals() = default;

    int m_nReadFd = -1;
    struct SavedActions;
    std::unique_ptr<SavedActions> m_pSaved;
};
