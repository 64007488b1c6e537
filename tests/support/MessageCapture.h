// The program's own log as a test sees it: while a CMessageCapture lives, every message that
// Qt's logging lets through (qCWarning, qCInfo ... of any category) is kept, from any thread,
// instead of going to standard error. Info messages of the program's categories are let
// through too (they are off by default), so that a test sees what
// QT_LOGGING_RULES="sectorix.*.info=true" shows.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <vector>

struct CCapturedMessage
{
    QtMsgType type = QtDebugMsg;
    QString category;
    QString text;
};

class CMessageCapture
{
public:
    CMessageCapture()
    {
        Active() = this;
        QLoggingCategory::setFilterRules(QStringLiteral("sectorix.*.info=true"));
        m_previous = qInstallMessageHandler(&CMessageCapture::Handle);
    }
    ~CMessageCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        Active() = nullptr;
    }
    CMessageCapture(const CMessageCapture&) = delete;
    CMessageCapture& operator=(const CMessageCapture&) = delete;

    std::vector<CCapturedMessage> Messages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }

    // The texts of `category`'s messages of `type`, oldest first.
    QStringList Texts(const char* category, QtMsgType type = QtWarningMsg) const
    {
        QStringList texts;
        for (const CCapturedMessage& message : Messages())
            if (message.type == type && message.category == QLatin1String(category))
                texts << message.text;
        return texts;
    }

    void Clear()
    {
        const std::lock_guard lock(m_mutex);
        m_messages.clear();
    }

private:
    static CMessageCapture*& Active()
    {
        static CMessageCapture* active = nullptr;
        return active;
    }

    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        CMessageCapture* capture = Active();
        if (!capture)
            return;
        const std::lock_guard lock(capture->m_mutex);
        capture->m_messages.push_back(
            CCapturedMessage{type, QString::fromUtf8(context.category ? context.category : ""), text});
    }

    mutable std::mutex m_mutex;
    std::vector<CCapturedMessage> m_messages;
    QtMessageHandler m_previous = nullptr;
};
