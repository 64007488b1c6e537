// The write history of one drive (F4 in the sector view): one line per journalled write, as
// `sectorix --history` prints it, and a Restore button that gives the chosen write back to the
// view, which asks its two questions and undoes it.
#pragma once

#include "platform/UndoJournal.h"

#include <QDialog>
#include <optional>
#include <vector>

class QListWidget;
class QPushButton;

class CWriteHistory : public QDialog
{
    Q_OBJECT
public:
    enum Control : int { kClose = 2, kList = 6101, kNote = 6102, kRestore = 6103 };

    // Shows `records` (oldest first, the newest selected) until Close, or Restore with a write
    // chosen, which is returned. `restorable` false: Restore stays disabled (a read-only view).
    static std::optional<CJournalRecord> Choose(QWidget* parent, std::vector<CJournalRecord> records,
                                                bool restorable);

    CWriteHistory(QWidget* parent, std::vector<CJournalRecord> records, bool restorable);

    std::optional<CJournalRecord> Chosen() const;

private:
    std::vector<CJournalRecord> m_records;
    QListWidget* m_pList = nullptr;
    QPushButton* m_pRestore = nullptr;
};
