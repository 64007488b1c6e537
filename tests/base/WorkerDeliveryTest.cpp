// Results of a worker's jobs handed to a Qt object: they arrive on the receiver's thread, in
// the order sent, and are dropped when their generation is stale on arrival or the delivery
// was closed, also when already queued.
#include "base/WorkerDelivery.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <QThread>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(WorkerDeliveryTest, ResultsArriveOnTheReceiversThreadInOrder)
{
    QObject receiver;
    CWorkerDelivery delivery(&receiver);
    std::vector<int> arrived;
    bool onReceiversThread = true;
    {
        CWorker worker;
        for (int i = 0; i < 5; ++i)
            worker.Post([sender = delivery.Sender(), i, &arrived, &onReceiversThread](const CStopToken& token) {
                sender.Post(token, [i, &arrived, &onReceiversThread] {
                    onReceiversThread = onReceiversThread && QThread::currentThread() == qApp->thread();
                    arrived.push_back(i);
                });
            });
        ASSERT_TRUE(worker.WaitIdle(5s));
    }
    EXPECT_TRUE(arrived.empty()) << "nothing runs before the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&arrived] { return arrived.size() == 5; }, 5000));
    EXPECT_EQ(arrived, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onReceiversThread);
}

TEST(WorkerDeliveryTest, StaleOrClosedResultsAreDroppedEvenWhenQueued)
{
    QObject receiver;
    auto delivery = std::make_unique<CWorkerDelivery>(&receiver);
    std::vector<const char*> arrived;
    CWorker worker;
    auto send = [&](const char* what) {
        worker.Post([sender = delivery->Sender(), what, &arrived](const CStopToken& token) {
            sender.Post(token, [what, &arrived] { arrived.push_back(what); });
        });
        ASSERT_TRUE(worker.WaitIdle(5s));
    };
    send("stale");
    worker.NewGeneration();  // after the post, before the arrival
    send("current");
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived, std::vector<const char*>{"current"});

    send("queued when closed");
    const CWorkerDelivery::CSender kept = delivery->Sender();
    delivery.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(kept.Post(CStopToken(), [&arrived] { arrived.push_back("after closing"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived, std::vector<const char*>{"current"});
}

}  // namespace
