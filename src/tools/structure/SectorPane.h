// The sector view's structure pane: a companion window that follows the view, beside it, with
// the fields of the structure at the sector shown (decoded on a worker: the view shows at
// once, the pane fills in when the answer comes, an answer for a sector no longer shown is
// dropped), its findings, and the data inspector at the dump's caret. Selecting a field
// selects its bytes in the dump, the caret's byte selects its field, and a row that names a
// sector goes there in the same view (Enter or a double click).
//
// F2 in the view or the pane shows and hides it; the choice is kept in the settings
// ("View.Pane"). Ctrl+G opens the view's go-to field (CGoToField), whose clusters and records
// are placed on the pane's worker. The pane reads the drive through a handle of its own.
#pragma once

#include "disk/structure/Structure.h"
#include "tools/structure/GoToTarget.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

class CViewDisk;
class CWorker;
class CWorkerDelivery;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

// The view's go-to field: a small line over the top of the dump. Enter goes (a parse error or
// a place that cannot be found is said under the line, which stays open), Escape closes it.
class CGoToField : public QWidget
{
    Q_OBJECT
public:
    explicit CGoToField(CViewDisk& view);

    // Shows the field over the dump, its text selected, with the focus.
    void Open();
    void Close();
    QLineEdit* Line() const { return m_pLine; }
    QLabel* Message() const { return m_pMessage; }
    // Says `text` under the line (empty: nothing).
    void Say(const QString& text);

signals:
    // Enter with a target that parsed.
    void goRequested(const GoTo::CTarget& target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEnter();

    CViewDisk& m_view;
    QLineEdit* m_pLine = nullptr;
    QLabel* m_pMessage = nullptr;
};

class CSectorPane : public QWidget
{
    Q_OBJECT
public:
    // The columns of the fields list and of the inspector list.
    enum FieldColumn { kOffsetColumn, kLengthColumn, kNameColumn, kFieldLinkColumn, kValueColumn };
    enum InspectorColumn { kReadingColumn, kReadingValueColumn, kReadingLinkColumn };

    // Made by the view's companion (RegisterSectorPane); shown when the settings say so.
    explicit CSectorPane(CViewDisk& view);
    ~CSectorPane() override;

    // Shows or hides the pane and keeps the choice in the settings.
    void SetShown(bool shown);
    void Toggle() { SetShown(!m_bShown); }
    bool IsShownByUser() const { return m_bShown; }

    QLabel* TitleLabel() const { return m_pTitle; }
    QLabel* FindingsLabel() const { return m_pFindings; }
    QTreeWidget* FieldList() const { return m_pFields; }
    QTreeWidget* InspectorList() const { return m_pInspector; }
    CGoToField* GoToField() const { return m_pGoTo; }

    // An Explain or a go to asked of the worker has not answered yet.
    bool IsWaiting() const { return m_bExplaining || m_bPlacing; }
    // The structure shown, if one was recognised at the sector shown.
    const std::optional<Structure::CDecoded>& Decoded() const { return m_decoded; }

    // The setting that keeps whether the pane is shown ("1") or hidden ("0").
    static QString SettingName();

signals:
    // The pane shows the answer for the sector shown (a structure, none, or a read failure).
    void explained();
    // A go to has been placed (and shown) or refused (the field says why).
    void goToDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct CReader;

    void OnSectorShown(bool readable);
    void Explain();
    void OnExplained(std::uint64_t sector, std::optional<Structure::CDecoded> decoded, bool unreadable);
    void ShowInspector(int caretOffset);
    void OnCaretMoved(int offset);
    void OnFieldSelected(QTreeWidgetItem* item);
    void OnRowActivated(QTreeWidgetItem* item);
    void OnGoRequested(const GoTo::CTarget& target);
    void OnPlaced(const std::variant<GoTo::CPlace, GoTo::CError>& placed);
    void Follow();
    void Retranslate();

    CViewDisk& m_view;
    std::shared_ptr<CReader> m_pReader;
    std::unique_ptr<QObject> m_pReceiver;
    std::unique_ptr<CWorkerDelivery> m_pDelivery;
    std::unique_ptr<CWorker> m_pWorker;
    QPointer<CGoToField> m_pGoTo;
    QLabel* m_pTitle = nullptr;
    QLabel* m_pFindings = nullptr;
    QLabel* m_pInspectorTitle = nullptr;
    QLabel* m_pHelp = nullptr;
    QTreeWidget* m_pFields = nullptr;
    QTreeWidget* m_pInspector = nullptr;
    std::optional<Structure::CDecoded> m_decoded;
    std::uint64_t m_nExplainedSector = 0;
    bool m_bShown = false;
    bool m_bExplaining = false;
    bool m_bPlacing = false;
    bool m_bSyncing = false;  // the caret selects a field: that selection moves no caret
};

// Registers the pane as a companion of every sector view (ViewTools::RegisterCompanion).
void RegisterSectorPane();
