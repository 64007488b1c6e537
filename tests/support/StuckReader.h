// A drive reader that reads like the devices, except that every request to one path waits
// until Release (or the reader's end): a device that does not answer, without a device.
#pragma once

#include "platform/DriveMap.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace Fixtures {

class CStuckReader : public CDriveReader
{
public:
    explicit CStuckReader(std::string stuckPath = {}) : m_stuckPath(std::move(stuckPath)) {}
    ~CStuckReader() override { Release(); }

    // The path whose requests wait; set before the reader is used.
    void Stick(std::string path) { m_stuckPath = std::move(path); }

    IoResult Read(const CDriveSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        if (source.path != m_stuckPath)
            return CDriveReader::Read(source, offset, buffer);
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_released; });
        }
        const IoResult result = CDriveReader::Read(source, offset, buffer);
        ++m_returned;
        return result;
    }

    // Requests to the stuck path that have returned since Release.
    int Returned() const { return m_returned; }

    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }

private:
    std::string m_stuckPath;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::atomic<int> m_returned = 0;
};

}  // namespace Fixtures
