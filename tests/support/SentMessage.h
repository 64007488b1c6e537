// A window message as a test's stand-in window received it, and such a stand-in window.
#pragma once

#include "base/WindowMessage.h"

#include <QWidget>

#include <cstdint>
#include <ostream>
#include <vector>

struct Sent
{
    unsigned message;
    std::int64_t wParam;
    std::int64_t lParam;
    bool operator==(const Sent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Sent& sent)
{
    return out << std::hex << "0x" << sent.message << std::dec << "(" << sent.wParam << ", " << sent.lParam << ")";
}

// A window that records the messages its controls send it.
class CRecordingWindow : public QWidget, public CMessageTarget
{
public:
    // The controls go first, while the window they notify is still whole.
    ~CRecordingWindow() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }

    long SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) override
    {
        m_sent.push_back({message, static_cast<std::int64_t>(wParam), lParam});
        return 1;
    }

    std::vector<Sent> m_sent;
};
