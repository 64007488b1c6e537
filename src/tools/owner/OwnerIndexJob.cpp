/*
 * Shares one index job per drive range among callers. For looks the range up in a static map, and
 * a new job at once posts the opening and walk of the drive to its worker. The map has no lock, so
 * calls must stay on one thread.
 */
#include "tools/owner/OwnerIndexJob.h"

#include "base/DeviceLog.h"
#include "platform/SectorDevice.h"
#include "tools/ToolsLog.h"

#include <map>
#include <string>
#include <tuple>

namespace {

using SourceKey = std::tuple<std::string, std::uint64_t, std::uint64_t>;

std::map<SourceKey, std::weak_ptr<COwnerIndexJob>>& LiveJobs()
{
    static std::map<SourceKey, std::weak_ptr<COwnerIndexJob>> jobs;
    return jobs;
}

}  // namespace

std::shared_ptr<COwnerIndexJob> COwnerIndexJob::For(const CDriveSource& source)
{
    const SourceKey key{source.path, source.firstByte, source.lengthBytes};
    auto& jobs = LiveJobs();
    // For a new key this inserts an empty weak pointer, so lock gives null just as when the last
    // holder is gone.
    if (auto live = jobs[key].lock())
        return live;
    auto job = std::make_shared<COwnerIndexJob>(source);
    jobs[key] = job;
    return job;
}

COwnerIndexJob::COwnerIndexJob(const CDriveSource& source)
    : m_source(source), m_index(std::make_shared<COwnerIndex>())
{
    // Captures the index and a copy of the source, not this, so a walk that outlives the job still
    // has both.
    m_worker.Post([index = m_index, source](const CStopToken& token) {
        COpenResult opened = CSectorDevice::Open(source, DeviceAccess::Read, AccessFallback::AskUdisks);
        if (!opened) {
            const QString why = OpenFailureLogText(source, opened.Error().errorNumber);
            LogDeviceFailure(lcTools, why);
            index->Fail(why.toStdString());
            return;
        }
        std::shared_ptr<CSectorDevice> device = std::move(*opened);
        index->Build(device, source, device->SizeBytes(), device->LogicalBlockSize(),
                     [&token] { return token.Cancelled(); });
    });
}

COwnerIndexJob::~COwnerIndexJob()
{
    m_worker.RequestStop();
}
