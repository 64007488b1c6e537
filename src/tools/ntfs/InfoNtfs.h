// The NTFS record information of the sector view window: the action behind selector 2800,
// which follows the sector shown (the selector is enabled on a record, the label above the
// dump shows the record's first name), and the "Information" dialog with the record's
// names, its times and the times of each name.
#pragma once

#include "base/GenericClass.h"
#include "base/Worker.h"
#include "base/WorkerDelivery.h"
#include "platform/DriveSource.h"
#include "tools/ntfs/NtfsRecord.h"

#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSectorDevice;
class CUniList;
class CViewDisk;
class QLabel;
class QLineEdit;

class CNtfsRecord : public CGenericClass
{
public:
    // On the drive of `view`, following the sectors it shows: a sector that begins no record
    // is told from the bytes the view read, without a read of its own; a record is read on the
    // action's worker (latest-wins: only the record of the sector shown last is read and
    // shown), so that a slow or failing disk never holds the window. Meanwhile, and on no
    // record, the selector is disabled and the record name label is empty. The drive is
    // opened for reading by the first record read, with a handle of its own (through
    // udisks2 where the view was); a drive that cannot be opened gives no record.
    explicit CNtfsRecord(CViewDisk& view);
    // Joins the worker; a record read stuck on the device is left to finish on its own
    // thread, holding only the device, and its result is dropped.
    ~CNtfsRecord() override;

    // Forgets the loaded record; the sector is remembered.
    void FreeRecord();
    bool HasRecord() const;
    // Enables the selector when the loaded record has an entry (Execute then shows it).
    using CGenericClass::EnableSelector;
    void EnableSelector();

    // The loaded record's first name (FILE records only); nothing otherwise.
    std::optional<std::u16string> FirstFileName() const;
    // The collected attributes of a FILE record, the index entries of an INDX record; 0
    // without a record.
    std::size_t EntryCount() const;
    // Entry i holds a file name: a $FILE_NAME attribute, or an index entry keyed by a name.
    bool IsNameEntry(std::size_t i) const;
    // The name of entry i as stored; nothing when it holds none or i is out of range.
    std::optional<std::u16string> EntryName(std::size_t i) const;
    // Time k (Ntfs::TimeIndex) of the record's $STANDARD_INFORMATION; of entry i's name.
    std::optional<std::uint64_t> HeaderTime(int k) const;
    std::optional<std::uint64_t> EntryTime(std::size_t i, int k) const;

    const Ntfs::CRecordLoad& Record() const { return m_record; }
    std::uint64_t Sector() const { return m_nSector; }

    // Shows the record loaded for the sector shown in the dialog (modal), the selector
    // disabled meanwhile. Returns the dialog's result, or 0 without a record.
    int Execute() override;
    CExtString& GetHelpText(CExtString& text) override;

private:
    struct CReader;

    // A sector was shown in the view: follow it (selector, record name label).
    void OnSectorShown(CViewDisk& view, bool readable);
    // The record read for the sector shown has arrived (user-interface thread).
    void OnRecordRead(Ntfs::CRecordLoad load);
    void ShowRecordName();

    std::shared_ptr<CReader> m_pReader;   // shared with the record reads still running
    std::unique_ptr<QObject> m_pReceiver; // where their results are delivered
    std::unique_ptr<CWorkerDelivery> m_pDelivery;
    std::unique_ptr<CWorker> m_pWorker;
    QPointer<QLabel> m_pRecordName;       // the view's label 2715
    const std::uint32_t m_nBytesPerSector;
    std::uint64_t m_nSector = 0;
    Ntfs::CRecordLoad m_record;
    QMetaObject::Connection m_sectorShown;
};

class CInfoNtfs : public QDialog
{
    Q_OBJECT
public:
    // Template "InfoNtfs"; shows `record` (borrowed, loaded for the dialog's life).
    CInfoNtfs(QWidget* parent, const CNtfsRecord& record);
    ~CInfoNtfs() override;

    // Shows the times of row `row` of the names list.
    void ShowRow(int row);

    static constexpr int kNames = 2801;
    static constexpr int kFirstHeaderTime = 2802;
    static constexpr int kFirstEntryTime = 2806;
    static constexpr int kSectors = 2810;
    static constexpr int kWarning = 2815;
    static constexpr int kQuit = 1;

    // The time each row of the date area shows, top to bottom, as its label says:
    // "Creation", "Access" (read), "Modification" (altered), and the record changed time.
    static constexpr std::array<int, Ntfs::kTimeCount> kRowTimes = {Ntfs::kCreation, Ntfs::kRead, Ntfs::kAltered,
                                                                    Ntfs::kChanged};

    CUniList* m_pNames = nullptr;
    std::array<QLineEdit*, Ntfs::kTimeCount> m_headerTimes{};
    std::array<QLineEdit*, Ntfs::kTimeCount> m_entryTimes{};

private:
    bool OnInitDialog();
    void NameDateFields();

    const CNtfsRecord& m_record;
    std::vector<std::size_t> m_rowEntries;  // the entry shown by each row of the list
};
