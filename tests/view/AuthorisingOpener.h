// udisks2 and polkit as the tests play them: open(2) refuses the device for lack of rights
// (EACCES), and the open asked of udisks2 waits until the test answers for the user, then
// opens the real image or refuses with the errno given. Stands in for the system's udisks2,
// whose polkit question a test cannot hold open; the udisks session tests cover the real one.
#pragma once

#include "platform/SectorDevice.h"
#include "view/SectorSession.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

struct CAuthorisation
{
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool answered = false;
    int refusal = 0;      // errno of a refusal; 0 grants
    int openHandles = 0;  // handles made by the udisks2 opens and not closed yet

    void Answer(int withRefusal = 0)
    {
        const std::lock_guard lock(mutex);
        answered = true;
        refusal = withRefusal;
        changed.notify_all();
    }
    bool AwaitAsked()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return asked; });
    }
    int OpenHandles()
    {
        const std::lock_guard lock(mutex);
        return openHandles;
    }
};

class CAuthorisedSource : public CSectorSource
{
public:
    CAuthorisedSource(std::unique_ptr<CSectorDevice> device, std::shared_ptr<CAuthorisation> authorisation)
        : m_device(std::move(device)), m_authorisation(std::move(authorisation))
    {
        const std::lock_guard lock(m_authorisation->mutex);
        ++m_authorisation->openHandles;
    }
    ~CAuthorisedSource() override
    {
        const std::lock_guard lock(m_authorisation->mutex);
        --m_authorisation->openHandles;
        m_authorisation->changed.notify_all();
    }
    IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) override { return m_device->Read(offset, buffer); }
    IoResult Write(std::uint64_t offset, std::span<const std::uint8_t> data) override
    {
        return m_device->Write(offset, data);
    }

private:
    std::unique_ptr<CSectorDevice> m_device;
    std::shared_ptr<CAuthorisation> m_authorisation;
};

// Installs the opener for the sessions made while it lives.
struct CAuthorisingOpener
{
    CAuthorisingOpener() : authorisation(std::make_shared<CAuthorisation>())
    {
        CSectorSession::SetSourceOpener([authorisation = authorisation](const CDriveSource& source, DeviceAccess access,
                                                                         AccessFallback fallback) -> CSourceOpenResult {
            if (fallback == AccessFallback::None)
                return CQueryError{EACCES, source.firstByte, source.path + ": open"};
            {
                std::unique_lock lock(authorisation->mutex);
                authorisation->asked = true;
                authorisation->changed.notify_all();
                authorisation->changed.wait(lock, [&] { return authorisation->answered; });
                if (authorisation->refusal != 0)
                    return CQueryError{authorisation->refusal, source.firstByte, source.path + ": open"};
            }
            COpenResult opened = CSectorDevice::Open(source, access);
            if (!opened)
                return opened.Error();
            return std::unique_ptr<CSectorSource>(std::make_unique<CAuthorisedSource>(std::move(*opened), authorisation));
        });
    }
    ~CAuthorisingOpener()
    {
        authorisation->Answer(ECANCELED);
        CSectorSession::SetSourceOpener({});
    }
    CAuthorisingOpener(const CAuthorisingOpener&) = delete;
    CAuthorisingOpener& operator=(const CAuthorisingOpener&) = delete;

    std::shared_ptr<CAuthorisation> authorisation;
};
