#include "view/SectorSession.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

Q_LOGGING_CATEGORY(lcView, "sectorix.view", QtWarningMsg)

namespace {

SectorSourceOpener& Opener()
{
    static SectorSourceOpener opener;
    return opener;
}

std::unique_ptr<CSectorSource> OpenSource(const CDriveSource& source, DeviceAccess access, int* error)
{
    if (const SectorSourceOpener& opener = Opener())
        return opener(source, access, error);
    // Without the rights to a device, udisks2 is asked for it (polkit may ask the user).
    return CSectorDevice::Open(source, access, error, AccessFallback::AskUdisks);
}

CSectorOutcome OutcomeFor(std::uint64_t sector, std::uint32_t sectorSize)
{
    CSectorOutcome outcome;
    outcome.sector = sector;
    if (sectorSize != 0 && sector > std::numeric_limits<std::uint64_t>::max() / sectorSize)
        outcome.offsetOverflow = true;
    else
        outcome.offset = sector * sectorSize;
    return outcome;
}

void TakeResult(CSectorOutcome& outcome, const IoResult& result)
{
    outcome.error = result.error;
    // A short transfer (the end of the device) is no sector: it fails like an I/O error.
    outcome.ok = result.Complete();
}

}  // namespace

// What the session and its worker share; the worker keeps it alive after the session has gone.
struct CSectorSession::CShared
{
    struct CWriteJob
    {
        std::uint64_t sector;
        std::vector<std::uint8_t> bytes;
        SectorWriteRecorder record;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::unique_ptr<CSectorSource> source;
    std::uint32_t sectorSize = 512;
    std::deque<CWriteJob> writes;
    std::optional<std::uint64_t> read;
    bool writing = false;  // a write is in progress
    bool abandoned = false;
    CSectorSession* receiver = nullptr;  // null once the session is gone

    void Run();
    void Post(bool isWrite, const CSectorOutcome& outcome, std::vector<std::uint8_t> bytes);
};

void CSectorSession::CShared::Run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return abandoned || !writes.empty() || read; });
        if (abandoned)
            read.reset();
        if (writes.empty() && !read)
            break;
        if (!writes.empty()) {
            CWriteJob job = std::move(writes.front());
            writes.pop_front();
            writing = true;
            lock.unlock();
            CSectorOutcome outcome = OutcomeFor(job.sector, sectorSize);
            std::vector<std::uint8_t> before;
            if (!outcome.offsetOverflow) {
                // What the sector held, for the record of the write.
                if (job.record) {
                    before.resize(sectorSize);
                    if (!source->Read(outcome.offset, before).Complete())
                        before.clear();
                }
                TakeResult(outcome, source->Write(outcome.offset, job.bytes));
            }
            if (outcome.ok && job.record)
                job.record(outcome, before, job.bytes);
            lock.lock();
            writing = false;
            Post(true, outcome, {});
        } else {
            const std::uint64_t sector = *read;
            read.reset();
            lock.unlock();
            std::vector<std::uint8_t> bytes(sectorSize);
            CSectorOutcome outcome = OutcomeFor(sector, sectorSize);
            if (!outcome.offsetOverflow)
                TakeResult(outcome, source->Read(outcome.offset, bytes));
            lock.lock();
            Post(false, outcome, std::move(bytes));
        }
        drained.notify_all();
    }
    drained.notify_all();
}

// Called with the mutex held, so the receiver cannot go meanwhile; a queued call that has not
// run when the receiver is deleted is dropped with it.
void CSectorSession::CShared::Post(bool isWrite, const CSectorOutcome& outcome, std::vector<std::uint8_t> bytes)
{
    if (!receiver)
        return;
    CSectorSession* const target = receiver;
    QMetaObject::invokeMethod(
        target, [target, isWrite, outcome, bytes = std::move(bytes)] { target->Deliver(isWrite, outcome, bytes); },
        Qt::QueuedConnection);
}

CSectorSession::CSectorSession(std::uint32_t sectorSize, QObject* parent)
    : QObject(parent), m_nSectorSize(sectorSize), m_buffer(sectorSize, 0)
{
}

CSectorSession::~CSectorSession()
{
    if (!m_shared)
        return;
    std::unique_lock lock(m_shared->mutex);
    m_shared->receiver = nullptr;
    m_shared->abandoned = true;
    m_shared->read.reset();
    m_shared->wake.notify_all();
    // Confirmed writes get a moment to reach the disk before the window goes; a disk that
    // does not answer is left to the worker.
    constexpr auto kWriteGrace = std::chrono::seconds(5);
    m_shared->drained.wait_for(lock, kWriteGrace, [this] { return m_shared->writes.empty() && !m_shared->writing; });
}

void CSectorSession::SetSourceOpener(SectorSourceOpener opener)
{
    Opener() = std::move(opener);
}

bool CSectorSession::CanOpen(const CDriveSource& source, int* error)
{
    int openError = 0;
    const bool opens = OpenSource(source, DeviceAccess::Read, &openError) != nullptr;
    if (!opens)
        qCWarning(lcView, "cannot open %s: %s (errno %d)", source.path.c_str(), std::strerror(openError), openError);
    if (error)
        *error = openError;
    return opens;
}

CSessionOpen CSectorSession::Open(const CDriveSource& source)
{
    CSessionOpen result;
    if (m_bOpen)
        return {m_bReadOnly ? SessionAccess::ReadOnly : SessionAccess::ReadWrite, 0};
    int error = 0;
    std::unique_ptr<CSectorSource> handle = OpenSource(source, DeviceAccess::ReadWrite, &error);
    result.error = error;
    if (handle) {
        result.access = SessionAccess::ReadWrite;
    } else {
        handle = OpenSource(source, DeviceAccess::Read, &error);
        if (handle) {
            result.access = SessionAccess::ReadOnly;
        } else {
            result.error = error;
            qCWarning(lcView, "cannot open %s: %s (errno %d)", source.path.c_str(), std::strerror(error), error);
            return result;
        }
    }
    m_bOpen = true;
    m_bReadOnly = result.access == SessionAccess::ReadOnly;
    if (m_bReadOnly)
        qCInfo(lcView, "%s opens read-only: %s (errno %d)", source.path.c_str(), std::strerror(result.error),
               result.error);
    m_shared = std::make_shared<CShared>();
    m_shared->source = std::move(handle);
    m_shared->sectorSize = m_nSectorSize;
    m_shared->receiver = this;
    std::thread([shared = m_shared] { shared->Run(); }).detach();
    return result;
}

void CSectorSession::RequestRead(std::uint64_t sector)
{
    if (!m_shared)
        return;
    m_bReadPending = true;
    m_nPendingSector = sector;
    const std::lock_guard lock(m_shared->mutex);
    m_shared->read = sector;
    m_shared->wake.notify_all();
}

CSectorSession::SaveDecision CSectorSession::SaveIfModified(bool modified, const std::function<bool()>& confirm,
                                                           SectorWriteRecorder record)
{
    if (!modified || !m_shared)
        return SaveDecision::NotModified;
    if (confirm && !confirm())
        return SaveDecision::Declined;
    ++m_nWritesPending;
    const std::lock_guard lock(m_shared->mutex);
    m_shared->writes.push_back({m_nSector, m_buffer, std::move(record)});
    m_shared->wake.notify_all();
    return SaveDecision::Writing;
}

void CSectorSession::Deliver(bool isWrite, const CSectorOutcome& outcome, const std::vector<std::uint8_t>& bytes)
{
    if (isWrite) {
        --m_nWritesPending;
        if (!outcome.ok)
            qCWarning(lcView, "write failed: %s", qUtf8Printable(DescribeOutcome(outcome)));
        emit writeDone(outcome);
        return;
    }
    // Only the read asked for last is shown; an earlier one that was already running is not.
    if (!m_bReadPending || outcome.sector != m_nPendingSector)
        return;
    m_bReadPending = false;
    m_nSector = outcome.sector;
    if (outcome.ok) {
        std::copy(bytes.begin(), bytes.end(), m_buffer.begin());
    } else {
        std::fill(m_buffer.begin(), m_buffer.end(), kUnreadByte);
        qCWarning(lcView, "read failed: %s", qUtf8Printable(DescribeOutcome(outcome)));
    }
    emit readDone(outcome);
}

QString DescribeOutcome(const CSectorOutcome& outcome)
{
    if (outcome.offsetOverflow)
        return QStringLiteral("sector %1 lies beyond the 64-bit byte offsets").arg(outcome.sector);
    const QString cause = outcome.error ? QStringLiteral("%1 (errno %2)")
                                              .arg(QString::fromLocal8Bit(std::strerror(outcome.error)))
                                              .arg(outcome.error)
                                        : QStringLiteral("the device ends before it");
    return QStringLiteral("sector %1 at byte %2: %3").arg(outcome.sector).arg(outcome.offset).arg(cause);
}
