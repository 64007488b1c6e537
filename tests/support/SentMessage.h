// A window message as a test's stand-in window received it.
#pragma once

#include <cstdint>
#include <ostream>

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
