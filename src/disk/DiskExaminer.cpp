#include "disk/DiskExaminer.h"

#include "base/Worker.h"
#include "base/WorkerDelivery.h"

namespace {

constexpr int kPositions = DriveExamination::kPositions;

}  // namespace

CDiskExaminer::CDiskExaminer(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<CPhysicalExamination>();
    qRegisterMetaType<CLogicalExamination>();
    m_timer.setSingleShot(true);
}

// The delivery closes first: nothing of a job still running reaches the examiner.
CDiskExaminer::~CDiskExaminer()
{
    m_pDelivery.reset();
    m_pWorker.reset();
}

void CDiskExaminer::Start(std::shared_ptr<CDriveReader> reader)
{
    if (!m_pWorker || m_pWorker->PendingJobs() > 0) {
        m_pDelivery = std::make_unique<CWorkerDelivery>(this);
        m_pWorker = std::make_unique<CWorker>(kThreads, kJoinWait);
    }
    m_pWorker->NewGeneration();
    const unsigned generation = ++m_nGeneration;
    m_nPending = kPositions;
    m_bSnapshotTaken = false;
    m_answered.assign(kPositions, false);
    m_known.assign(kPositions, false);
    m_timer.disconnect();
    connect(&m_timer, &QTimer::timeout, this, [this, generation] { OnTimeout(generation); });
    m_timer.start(m_timeout);

    m_pWorker->Post([sender = m_pDelivery->Sender(), reader = std::move(reader), generation,
                     this](const CStopToken& token) mutable {
        std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot(std::move(reader));
        sender.Post(token, [this, generation, snapshot] { OnSnapshot(generation, snapshot); });
    });
}

void CDiskExaminer::OnSnapshot(unsigned generation, const std::shared_ptr<const CDriveSnapshot>& snapshot)
{
    if (generation != m_nGeneration)
        return;
    m_bSnapshotTaken = true;
    emit unplacedFound(snapshot->Unplaced());
    // The positions whose drive is known without a read: only those can be late.
    for (int position = 0; position < kPositions; ++position) {
        const int letter = position - CDriveMap::kPhysicalPositions;
        m_known[position] = position < CDriveMap::kPhysicalPositions
                                ? !snapshot->PhysicalDevice(position).empty()
                                : snapshot->IsSettled(letter) && snapshot->LetterGiven(letter);
    }
    for (std::vector<int>& group : DriveExamination::DeviceGroups(*snapshot)) {
        m_pWorker->Post([sender = m_pDelivery->Sender(), snapshot, group = std::move(group), generation,
                         this](const CStopToken& token) {
            for (int position : group) {
                if (token.Cancelled())
                    return;
                auto found = std::make_shared<CExaminations>();
                DriveExamination::ExaminePosition(*snapshot, position, *found);
                sender.Post(token, [this, generation, position, found] {
                    if (generation != m_nGeneration)
                        return;
                    if (position < CDriveMap::kPhysicalPositions)
                        emit physicalExamined(found->physical[position]);
                    else
                        emit logicalExamined(found->logical[position - CDriveMap::kPhysicalPositions]);
                    OnAnswer(generation, position);
                });
            }
        });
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
