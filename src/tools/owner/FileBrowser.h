// The file browser of a drive: the directory tree its owner index lists (sizes, times,
// deleted names marked), filled in while the walk goes on, a filter by name, and the selected
// file's sector ranges; activating a range shows its first sector in the view.
#pragma once

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class COwnerIndexJob;
class QLabel;
class QLineEdit;
class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

class CFileBrowser : public QDialog
{
    Q_OBJECT
public:
    // `goTo` shows a sector in the view; `driveName` names the drive in the caption.
    CFileBrowser(QWidget* parent, std::shared_ptr<COwnerIndexJob> job, const QString& driveName,
                 std::function<void(std::uint64_t)> goTo);
    ~CFileBrowser() override;

    QTreeWidget* Tree() const { return m_pTree; }
    QListWidget* Ranges() const { return m_pRanges; }
    QLineEdit* Filter() const { return m_pFilter; }
    // Takes in the names the walk has found since the last time (the timer calls it).
    void TakeNewEntries();

private:
    void ShowRanges();
    void ApplyFilter();
    void ShowCount();

    std::shared_ptr<COwnerIndexJob> m_job;
    std::function<void(std::uint64_t)> m_goTo;
    QLineEdit* m_pFilter = nullptr;
    QTreeWidget* m_pTree = nullptr;
    QListWidget* m_pRanges = nullptr;
    QLabel* m_pCount = nullptr;
    std::vector<QTreeWidgetItem*> m_items;  // by entry
    QTimer m_poll;
};
