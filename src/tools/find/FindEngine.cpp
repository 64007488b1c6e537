/*
 * Ties a view window to its background searches. Execute runs the dialog, copies its members into
 * a CFindPattern and passes that to StartSearch, which works out the sector range and starts
 * m_search. The search's messages are queued to m_pRelay and reach Deliver, which forwards them to
 * the view and closes the search after the end message. m_bRunning and m_nGeneration together
 * decide which queued messages still count, so both must change whenever a search starts, ends or
 * is stopped.
 */
#include "tools/find/FindEngine.h"

#include "base/MessageBox.h"
#include "base/OwnedDialog.h"
#include "tools/find/FindEdit.h"
#include "tools/find/UniEdit.h"
#include "view/ViewDisk.h"

#include <QMetaObject>

namespace {

constexpr unsigned kHelpText = 1313;
constexpr unsigned kCannotOpen = 2746;
constexpr unsigned kUnreadableSectors = 1322;
// How long the window's thread waits for the search threads to end after a stop: a scan
// stuck in a read of a failing disk is left to its thread rather than freezing the window.
constexpr int kStopWaitMs = 100;

}  // namespace

CFindEngine::CFindEngine(CViewDisk& view)
    : CGenericClass(&view), m_view(view), m_pRelay(std::make_unique<QObject>()), m_nCurrentSector(view.ShownSector())
{
    // The relay is the context object of these connections, so they end when the engine destroys
    // it.
    QObject::connect(&view, &CViewDisk::nextRequested, m_pRelay.get(), [this] { Next(); });
    QObject::connect(&view, &CViewDisk::stopRequested, m_pRelay.get(), [this] {
        // Has to come first, because SetCurrentSector ignores the sector while m_bRunning is set.
        Stop();
        SetCurrentSector(m_view.ShownSector());
        EnableSelector(true);
    });
    QObject::connect(&view, &CViewDisk::sectorShown, m_pRelay.get(), [this] { SetCurrentSector(m_view.ShownSector()); });
}

CFindEngine::~CFindEngine()
{
    Stop();
}

CExtString& CFindEngine::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}

int CFindEngine::Execute()
{
    // Stays disabled once a search has started; OnSearchEnded or the stop handler enables it
    // again.
    EnableSelector(false);
    Stop();
    bool started = false;
    {
        COwnedDialog<CFindEdit> dialog(&m_view, m_view.Drive().GetDevicePath(), m_view.Drive().GetFileSystemKind());
        const int result = dialog.Exec();
        // The view went while the dialog was open, and this engine with it.
        if (dialog.Gone())
            return 0;
        if (result == QDialog::Accepted) {
            dialog->SaveOptions();
            CFindPattern pattern;
            pattern.searchType = dialog->m_nSearchType;
            pattern.recordFilter = dialog->m_nRecordFilter;
            pattern.textMode = dialog->m_nTextMode;
            pattern.ignoreCase = dialog->m_nCaseMode == 1;
            if (pattern.searchType == kSearchData) {
                const CSearchPatterns& typed = dialog->m_pUniEdit->Patterns();
                pattern.ascii.assign(typed.ascii.begin(), typed.ascii.begin() + typed.asciiLength);
                pattern.unicode.assign(typed.unicode.begin(), typed.unicode.begin() + typed.unicodeLength);
            }
            // A data search counts as empty if either form is missing, whatever the text mode;
            // record searches leave both empty and pass.
            const bool emptyPattern = pattern.searchType == kSearchData
                && (pattern.ascii.empty() || pattern.unicode.empty());
            if (!emptyPattern)
                started = StartSearch(pattern, dialog->m_nDirection);
        }
    }
    if (!started)
        EnableSelector(true);
    m_view.activateWindow();
    m_view.update();
    return 0;
}

bool CFindEngine::StartSearch(const CFindPattern& pattern, int direction)
{
    CGenericDisk* disk = &m_view.Drive();
    const std::optional<CSectorRange> range =
        FindRange(direction, pattern.searchType, m_nCurrentSector, disk->GetTotalSectors());
    if (!range)
        return false;
    CFindSearch::Request request;
    request.open = CFindSearch::DeviceReader(disk->GetSource());
    request.bytesPerSector = m_view.SectorSize();
    request.range = *range;
    request.pattern = pattern;

    // Each search gets its own number, copied into post. If search 5 is stopped, the number
    // becomes 6, and Deliver drops the messages of 5 that are still queued.
    const unsigned generation = ++m_nGeneration;
    QObject* relay = m_pRelay.get();
    auto post = [this, relay, generation](unsigned message, WPARAM wParam, LPARAM lParam) {
        QMetaObject::invokeMethod(relay, [this, generation, message, wParam, lParam] {
            Deliver(generation, message, wParam, lParam);
        }, Qt::QueuedConnection);
    };
    m_nAsciiLength = static_cast<int>(pattern.ascii.size());
    m_nUnicodeLength = static_cast<int>(pattern.unicode.size());
    if (!m_search.Start(std::move(request), post))
        return false;
    // Deliver drops messages until this is set, but queued calls wait for the event loop, so none
    // is lost.
    m_bRunning = true;
    // Posted messages wait behind this call: the view hears of the start first.
    m_view.SendMessage(WM_FIND_STARTED, 0, 0);
    return true;
}

// For the text AB a hit covers 2 bytes in the 8-bit pass and 2 * 2 = 4 in the UTF-16 pass. The
// view gets the end message before OnSearchEnded runs.
void CFindEngine::Deliver(unsigned generation, unsigned message, WPARAM wParam, LPARAM lParam)
{
    if (generation != m_nGeneration || !m_bRunning)
        return;
    // A hit goes to the view with the bytes it covers: the pattern's length in its pass.
    if (message == WM_FIND_HIT)
        m_view.ShowFindHit(CShownHit::FromMessage(wParam, lParam, static_cast<std::uint32_t>(m_nAsciiLength),
                                                  2 * static_cast<std::uint32_t>(m_nUnicodeLength)));
    else
        m_view.SendMessage(message, wParam, lParam);
    if (message == WM_FIND_ENDED)
        OnSearchEnded();
}

// The outcome is fetched before Stop, and m_bRunning is cleared before SetCurrentSector, which
// would otherwise ignore the sector. Message boxes come last, when the state is settled.
void CFindEngine::OnSearchEnded()
{
    const CFindSearch::Outcome outcome = m_search.GetOutcome();
    m_search.Stop(kStopWaitMs);
    m_bRunning = false;
    ++m_nGeneration;
    SetCurrentSector(m_view.ShownSector());
    EnableSelector(true);
    if (outcome.finished && !outcome.opened) {
        CMessageBox::Information(&m_view, kCannotOpen);
    } else if (outcome.scan.unreadableSectors > 0) {
        CExtString count;
        count.FormatNumber64(outcome.scan.unreadableSectors, 10, 0);
        CMessageBox::Information(&m_view, CExtString(kUnreadableSectors) + count);
    }
}

void CFindEngine::Next()
{
    m_search.Next();
}

// May be called with no search running; the generation then stays as it is.
void CFindEngine::Stop()
{
    m_search.Stop(kStopWaitMs);
    if (m_bRunning)
        ++m_nGeneration;
    m_bRunning = false;
}

void CFindEngine::SetCurrentSector(std::uint64_t sector)
{
    if (!m_bRunning)
        m_nCurrentSector = sector;
}
