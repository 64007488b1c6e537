// The find action of the sector view window (its find selector): runs the find dialog and,
// after OK, a background search of the window's drive (CFindSearch) whose messages it hands
// to the view on the user-interface thread, in the order they were sent. The view's Next and
// Stop buttons reach it through the view's nextRequested and stopRequested signals; the
// sectors the view shows become the start of the next search.
#pragma once

#include "base/GenericClass.h"
#include "base/WindowMessage.h"
#include "tools/find/FindSearch.h"

#include <QObject>
#include <cstdint>
#include <memory>

class CViewDisk;

class CFindEngine : public CGenericClass
{
public:
    // `view` is borrowed: it owns this action and deletes it before it goes.
    explicit CFindEngine(CViewDisk& view);
    // Stops a running search.
    ~CFindEngine() override;

    // The find dialog, then the search; the selector stays disabled while it runs.
    int Execute() override;
    CExtString& GetHelpText(CExtString& text) override;

    // Lets the next hit come.
    void Next();
    // Ends the search at once; the view does its own end handling.
    void Stop();
    // The sector a search starts from; ignored while a search runs.
    void SetCurrentSector(std::uint64_t sector);

    bool IsRunning() const { return m_bRunning; }
    std::uint64_t CurrentSector() const { return m_nCurrentSector; }
    // Pattern lengths of the running (or last) search: bytes and UTF-16 units.
    int AsciiLength() const { return m_nAsciiLength; }
    int UnicodeLength() const { return m_nUnicodeLength; }

private:
    // A message of the search `generation`, on the UI thread; those of an earlier search
    // are dropped.
    void Deliver(unsigned generation, unsigned message, WPARAM wParam, LPARAM lParam);
    void OnSearchEnded();
    bool StartSearch(const CFindPattern& pattern, int direction);

    CViewDisk& m_view;
    std::unique_ptr<QObject> m_pRelay;  // receives the threads' messages on the UI thread
    CFindSearch m_search;
    std::uint64_t m_nCurrentSector = 0;
    unsigned m_nGeneration = 0;
    bool m_bRunning = false;
    int m_nAsciiLength = 0;
    int m_nUnicodeLength = 0;
};
