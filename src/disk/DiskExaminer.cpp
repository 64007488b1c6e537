#include "disk/DiskExaminer.h"

#include <QPointer>
#include <mutex>
#include <thread>

namespace {

constexpr int kPositions = DriveExamination::kPositions;

}  // namespace

// What the threads share with the examiner: whether it still listens, and to which
// examination.
struct CDiskExaminer::CShared
{
    std::mutex mutex;
    CDiskExaminer* examiner = nullptr;  // null once the examiner is gone
    unsigned generation = 0;

    // Runs `deliver` on the examiner's thread if `generation` is still the current one.
    template <typename Deliver>
    void Post(unsigned forGeneration, Deliver deliver)
    {
        std::lock_guard lock(mutex);
        if (!examiner || generation != forGeneration)
            return;
        // A posted call whose target is deleted before it runs is discarded by Qt.
        QMetaObject::invokeMethod(examiner, std::move(deliver), Qt::QueuedConnection);
    }
};

CDiskExaminer::CDiskExaminer(QObject* parent) : QObject(parent), m_shared(std::make_shared<CShared>())
{
    m_shared->examiner = this;
    qRegisterMetaType<CPhysicalExamination>();
    qRegisterMetaType<CLogicalExamination>();
    m_timer.setSingleShot(true);
}

CDiskExaminer::~CDiskExaminer()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->examiner = nullptr;
}

void CDiskExaminer::Start(std::shared_ptr<CDriveReader> reader)
{
    unsigned generation;
    {
        std::lock_guard lock(m_shared->mutex);
        generation = ++m_shared->generation;
    }
    m_nGeneration = generation;
    m_nPending = kPositions;
    m_bSnapshotTaken = false;
    m_answered.assign(kPositions, false);
    m_known.assign(kPositions, false);
    m_timer.disconnect();
    connect(&m_timer, &QTimer::timeout, this, [this, generation] { OnTimeout(generation); });
    m_timer.start(m_timeout);

    std::thread([shared = m_shared, generation, reader = std::move(reader)]() mutable {
        const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot(std::move(reader));
        shared->Post(generation, [shared, generation, snapshot] {
            std::lock_guard lock(shared->mutex);
            if (shared->examiner)
                emit shared->examiner->unplacedFound(snapshot->Unplaced());
        });
        // The positions whose drive is known without a read: only those can be late.
        std::vector<bool> known(kPositions, false);
        for (int position = 0; position < kPositions; ++position)
            known[position] = position < CDriveMap::kPhysicalPositions
                                  ? !snapshot->PhysicalDevice(position).empty()
                                  : snapshot->IsSettled(position - CDriveMap::kPhysicalPositions) &&
                                        snapshot->LetterGiven(position - CDriveMap::kPhysicalPositions);
        for (std::vector<int>& group : DriveExamination::DeviceGroups(*snapshot)) {
            std::thread([shared, generation, snapshot, group = std::move(group)] {
                for (int position : group) {
                    auto found = std::make_shared<CExaminations>();
                    DriveExamination::ExaminePosition(*snapshot, position, *found);
                    shared->Post(generation, [shared, generation, position, found] {
                        CDiskExaminer* examiner = shared->examiner;
                        if (!examiner || examiner->m_nGeneration != generation)
                            return;
                        if (position < CDriveMap::kPhysicalPositions)
                            emit examiner->physicalExamined(found->physical[position]);
                        else
                            emit examiner->logicalExamined(found->logical[position - CDriveMap::kPhysicalPositions]);
                        examiner->OnAnswer(generation, position);
                    });
                }
            }).detach();
        }
        shared->Post(generation, [shared, generation, known] {
            if (CDiskExaminer* examiner = shared->examiner)
                examiner->OnSnapshot(generation, known);
        });
    }).detach();
}

void CDiskExaminer::OnSnapshot(unsigned generation, const std::vector<bool>& known)
{
    if (generation != m_nGeneration)
        return;
    m_bSnapshotTaken = true;
    m_known = known;
    if (m_nPending == 0) {
        m_timer.stop();
        emit finished();
    }
}

void CDiskExaminer::OnAnswer(unsigned generation, int position)
{
    if (generation != m_nGeneration || m_answered[position])
        return;
    m_answered[position] = true;
    if (--m_nPending == 0 && m_bSnapshotTaken) {
        m_timer.stop();
        emit finished();
    }
}

void CDiskExaminer::OnTimeout(unsigned generation)
{
    if (generation != m_nGeneration)
        return;
    // Before the snapshot is there no position is known: nothing is marked, and the answers
    // come when they come.
    if (!m_bSnapshotTaken)
        return;
    // A letter that waits for the probe of a whole disk that does not answer may have no
    // drive at all: it is left as it is, and takes its answer when it comes.
    for (int position = 0; position < kPositions; ++position) {
        if (m_answered[position] || !m_known[position])
            continue;
        m_answered[position] = true;
        --m_nPending;
        emit notAnswering(position);
    }
    emit finished();
}
