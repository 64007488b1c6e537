// A sector source that passes every transfer on to a real device and counts it, optionally
// holding reads until the test releases them (a slow disk, without waiting on a clock).
#pragma once

#include "platform/SectorDevice.h"
#include "view/SectorSession.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class CCountingSource : public CSectorSource
{
public:
    // What every source made by Opener() shares: the counts, and the gate of the reads.
    struct CLedger
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::uint64_t> reads;   // byte offsets, in order
        std::vector<std::uint64_t> writes;
        bool holdReads = false;
        int readsWaiting = 0;

        std::size_t Reads()
        {
            const std::lock_guard lock(mutex);
            return reads.size();
        }
        void Clear()
        {
            const std::lock_guard lock(mutex);
            reads.clear();
            writes.clear();
        }
        void Hold(bool hold)
        {
            const std::lock_guard lock(mutex);
            holdReads = hold;
            changed.notify_all();
        }
        // Until `count` reads wait at the gate.
        void AwaitWaiting(int count)
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return readsWaiting >= count; });
        }
    };

    CCountingSource(std::unique_ptr<CSectorDevice> device, std::shared_ptr<CLedger> ledger)
        : m_device(std::move(device)), m_ledger(std::move(ledger))
    {
    }

    IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        {
            std::unique_lock lock(m_ledger->mutex);
            ++m_ledger->readsWaiting;
            m_ledger->changed.notify_all();
            m_ledger->changed.wait(lock, [this] { return !m_ledger->holdReads; });
            --m_ledger->readsWaiting;
            m_ledger->reads.push_back(offset);
        }
        return m_device->Read(offset, buffer);
    }

    IoResult Write(std::uint64_t offset, std::span<const std::uint8_t> data) override
    {
        {
            const std::lock_guard lock(m_ledger->mutex);
            m_ledger->writes.push_back(offset);
        }
        return m_device->Write(offset, data);
    }

    // Opens the real device and counts what goes through it in `ledger`. `refuseWrite` makes
    // the read-write open fail as a read-only device does (EROFS).
    static SectorSourceOpener Opener(std::shared_ptr<CLedger> ledger, bool refuseWrite = false)
    {
        return [ledger, refuseWrite](const CDriveSource& source, DeviceAccess access,
                                     AccessFallback fallback) -> CSourceOpenResult {
            if (refuseWrite && access == DeviceAccess::ReadWrite)
                return CQueryError{EROFS, source.firstByte, source.path + ": open"};
            COpenResult opened = CSectorDevice::Open(source, access, fallback);
            if (!opened)
                return opened.Error();
            return std::unique_ptr<CSectorSource>(std::make_unique<CCountingSource>(std::move(*opened), ledger));
        };
    }

private:
    std::unique_ptr<CSectorDevice> m_device;
    std::shared_ptr<CLedger> m_ledger;
};

// Installs a counting opener for the sessions made while it lives.
struct CCountingOpener
{
    explicit CCountingOpener(bool refuseWrite = false) : ledger(std::make_shared<CCountingSource::CLedger>())
    {
        CSectorSession::SetSourceOpener(CCountingSource::Opener(ledger, refuseWrite));
    }
    ~CCountingOpener()
    {
        ledger->Hold(false);
        CSectorSession::SetSourceOpener({});
    }
    CCountingOpener(const CCountingOpener&) = delete;
    CCountingOpener& operator=(const CCountingOpener&) = delete;

    std::shared_ptr<CCountingSource::CLedger> ledger;
};
