// Window messages between the sector view window, its controls and the search threads.
// A message sent is a direct call of the target's SendMessage on the UI thread; one
// posted (from a worker thread) is queued and delivered on the UI thread in the order
// it was posted.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <cstdint>

inline constexpr unsigned WM_USER = 0x400;
inline constexpr unsigned WM_FIND_STARTED = 0x401;
inline constexpr unsigned WM_FIND_HIT = 0x402;
inline constexpr unsigned WM_FIND_ENDED = 0x403;
inline constexpr unsigned WM_FIND_PROGRESS = 0x404;
inline constexpr unsigned WM_HEXEDIT_STEP = 0x40B;
inline constexpr unsigned WM_HEXEDIT_CARET = 0x40C;
inline constexpr unsigned WM_NUMEDIT_COMMIT = 0x41E;
inline constexpr unsigned WM_NUMEDIT_STEP = 0x41F;

using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;

// WM_FIND_HIT carries (offset field, sector): the hit's byte offset in its sector, with this
// bit set for a hit of the UTF-16 pass.
inline constexpr std::uint32_t kUnicodeHitBit = 0x80000000u;

// A search hit as the window shows it: where it begins, which pass found it and how many
// bytes it covers.
struct CShownHit
{
    std::uint64_t sector = 0;
    std::uint32_t offset = 0;       // byte offset in the sector
    bool unicode = false;           // found by the UTF-16 pass
    std::uint32_t lengthBytes = 0;  // selected from the offset on

    // The hit WM_FIND_HIT's parameters name, with the length of an occurrence of the pattern
    // in the pass that found it: `asciiBytes` for the 8-bit pass, `unicodeBytes` for UTF-16.
    static CShownHit FromMessage(WPARAM offsetField, LPARAM sector, std::uint32_t asciiBytes,
                                 std::uint32_t unicodeBytes)
    {
        const bool unicode = (offsetField & kUnicodeHitBit) != 0;
        return CShownHit{static_cast<std::uint64_t>(sector), static_cast<std::uint32_t>(offsetField & ~WPARAM{kUnicodeHitBit}),
                         unicode, unicode ? unicodeBytes : asciiBytes};
    }

    friend bool operator==(const CShownHit&, const CShownHit&) = default;
};

// A window that handles custom messages.
class CMessageTarget
{
public:
    virtual ~CMessageTarget() = default;
    // Handles the message synchronously and returns its result.
    virtual long SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) = 0;
};

// The queued form of a message; the receiving QObject's event() hands it to SendMessage.
class CPostedMessage : public QEvent
{
public:
    static QEvent::Type EventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    CPostedMessage(unsigned message, WPARAM wParam, LPARAM lParam)
        : QEvent(EventType()), m_nMessage(message), m_wParam(wParam), m_lParam(lParam)
    {
    }

    // Queues a message for `receiver`; safe from any thread.
    static void Post(QObject* receiver, unsigned message, WPARAM wParam, LPARAM lParam)
    {
        QCoreApplication::postEvent(receiver, new CPostedMessage(message, wParam, lParam));
    }

    const unsigned m_nMessage;
    const WPARAM m_wParam;
    const LPARAM m_lParam;
};
