// Answers the modal dialogs the code under test opens: each new active modal widget is
// handed once, in order, to the next of the planned steps (a dialog beyond the plan is
// rejected), so a test can fill in a file dialog or press a dialog's buttons.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

class CModalHand : public QObject
{
public:
    using Step = std::function<void(QWidget* modal)>;

    explicit CModalHand(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &CModalHand::Answer);
        m_timer.start();
    }

    // How many modal widgets were handed so far, and their class names.
    const std::vector<QString>& Seen() const { return m_seen; }

private:
    void Answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("handed").toBool())
            return;
        modal->setProperty("handed", true);
        m_seen.push_back(QString::fromLatin1(modal->metaObject()->className()));
        const std::size_t index = m_seen.size() - 1;
        if (index < m_steps.size())
            m_steps[index](modal);
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    }

    std::vector<Step> m_steps;
    std::vector<QString> m_seen;
    QTimer m_timer;
};
