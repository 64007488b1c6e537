/*
 * Lets the user pick one recorded sector write from a modal list and hands a copy of its record to
 * the caller, which does the restoring. The constructor adds one row per record in the order
 * given, so a row number is also an index into m_records, and Chosen relies on that. Sorting or
 * filtering the list alone would return the wrong record.
 */
#include "view/WriteHistory.h"

#include "base/ExtString.h"
#include "base/TemplateDialog.h"

#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

namespace {

enum : unsigned {
    kNoWrites = 6004,
    kRestoreNote = 6005,
    kReadOnlyNote = 6007,
    // The state's value is added to this number: a state of value 2 loads text 6013.
    kFirstStateName = 6011,  // in the order of JournalState
};

// The line of `--history`, its state in the window's language.
QString HistoryLine(const CJournalRecord& record)
{
    std::string line = JournalHistoryLine(record);
    // Cuts the untranslated state name off the end, which requires JournalHistoryLine to finish
    // with exactly that name.
    line.resize(line.size() - std::string(JournalStateName(record.state)).size());
    return QString::fromStdString(line) + CExtString(kFirstStateName + static_cast<unsigned>(record.state));
}

}  // namespace

std::optional<CJournalRecord> CWriteHistory::Choose(QWidget* parent, std::vector<CJournalRecord> records,
                                                    bool restorable)
{
    // The parent owns the dialog and may be deleted during exec, taking the dialog with it. The
    // pointer is then null, nothing is chosen, and the delete below does nothing.
    QPointer<CWriteHistory> dialog = new CWriteHistory(parent, std::move(records), restorable);
    const int answer = dialog->exec();
    std::optional<CJournalRecord> chosen;
    if (dialog && answer == QDialog::Accepted)
        chosen = dialog->Chosen();
    delete dialog.data();
    return chosen;
}

CWriteHistory::CWriteHistory(QWidget* parent, std::vector<CJournalRecord> records, bool restorable)
    : QDialog(parent), m_records(std::move(records))
{
    CTemplateDialog::Build(this, QStringLiteral("WriteHistory"));
    m_pList = CTemplateDialog::Control<QListWidget>(this, kList);
    m_pRestore = CTemplateDialog::Control<QPushButton>(this, kRestore);
    auto* note = CTemplateDialog::Control<QLabel>(this, kNote);
    if (m_pList) {
        m_pList->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        for (const CJournalRecord& record : m_records)
            m_pList->addItem(HistoryLine(record));
        // Preselects the last record: row 4 of 5.
        if (!m_records.empty())
            m_pList->setCurrentRow(static_cast<int>(m_records.size()) - 1);
        // A double click counts as Restore, so it must not accept while that button is disabled.
        connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] {
            if (m_pRestore && m_pRestore->isEnabled())
                accept();
        });
    }
    if (note) {
        note->setWordWrap(true);
        // An empty history takes precedence over the read-only note.
        note->setText(CExtString(m_records.empty() ? kNoWrites : restorable ? kRestoreNote : kReadOnlyNote));
    }
    if (m_pRestore) {
        m_pRestore->setEnabled(restorable && !m_records.empty());
        connect(m_pRestore, &QPushButton::clicked, this, &QDialog::accept);
    }
    if (auto* close = CTemplateDialog::Control<QPushButton>(this, kClose))
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
    if (m_pList)
        m_pList->setFocus(Qt::OtherFocusReason);
}

std::optional<CJournalRecord> CWriteHistory::Chosen() const
{
    if (!m_pList)
        return std::nullopt;
    const int row = m_pList->currentRow();
    // currentRow is -1 when no row is selected.
    if (row < 0 || row >= static_cast<int>(m_records.size()))
        return std::nullopt;
    return m_records[static_cast<std::size_t>(row)];
}
