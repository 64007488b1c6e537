// The Qt side of CWorker (Worker.h): a job's result handed to the thread of a QObject, the
// receiver, as a queued call.
//
// The owner keeps a CWorkerDelivery beside its worker, made on the receiver's thread; a job
// takes a copy of Sender() with it (a share of a small mailbox, never the owner). A result is
// delivered only while the delivery is open, and dropped on arrival when the job's token has
// turned stale meanwhile (a newer generation), so a delivered call may use the receiver and
// its owner freely. Closing (the destructor does it; before the receiver or what the calls
// use goes) makes sure that nothing posted afterwards arrives; calls already queued for a
// receiver that is deleted go with it (Qt discards them).
#pragma once

#include "base/Worker.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

class CWorkerDelivery
{
    struct CMailbox
    {
        std::mutex mutex;
        QObject* receiver = nullptr;  // null once closed
        std::atomic<bool> open{true};
    };

public:
    class CSender
    {
    public:
        // Any thread: `deliver()` runs later on the receiver's thread, unless the delivery is
        // closed by then or `token` is stale. False when it was closed already.
        template <typename Deliver>
        bool Post(const CStopToken& token, Deliver&& deliver) const
        {
            if (!m_mailbox)
                return false;
            // The mutex keeps the receiver from being closed while the call is queued.
            const std::lock_guard lock(m_mailbox->mutex);
            if (!m_mailbox->receiver)
                return false;
            QMetaObject::invokeMethod(
                m_mailbox->receiver,
                [mailbox = m_mailbox, token, deliver = std::forward<Deliver>(deliver)]() mutable {
                    if (mailbox->open.load() && !token.Stale())
                        deliver();
                },
                Qt::QueuedConnection);
            return true;
        }

    private:
        friend class CWorkerDelivery;
        explicit CSender(std::shared_ptr<CMailbox> mailbox) : m_mailbox(std::move(mailbox)) {}
        std::shared_ptr<CMailbox> m_mailbox;
    };

    explicit CWorkerDelivery(QObject* receiver) : m_mailbox(std::make_shared<CMailbox>())
    {
        m_mailbox->receiver = receiver;
    }
    ~CWorkerDelivery() { Close(); }
    CWorkerDelivery(const CWorkerDelivery&) = delete;
    CWorkerDelivery& operator=(const CWorkerDelivery&) = delete;

    // On the receiver's thread: nothing arrives from now on, not even what is queued.
    void Close()
    {
        m_mailbox->open.store(false);
        const std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->receiver = nullptr;
    }

    CSender Sender() const { return CSender(m_mailbox); }

private:
    std::shared_ptr<CMailbox> m_mailbox;
};
