// The find dialog: what to look for (a data pattern, NTFS file records or NTFS index
// records), how the pattern reads (8-bit, UTF-16 or both; hexadecimal input; case), which
// sectors to look in and which part of the drive to scan. Built from the template
// "FindEdit"; its options are read from the settings at start and written back only after
// OK (SaveOptions); the pattern is remembered by the search text field. User-interface
// thread only.
#pragma once

#include "base/RegSave.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

class CUniEdit;
class QAbstractButton;

class CFindEdit : public QDialog
{
    Q_OBJECT
public:
    enum Control : int {
        kPattern = 1305,
        kHexa = 1311,
        kData = 1302,
        kFileRecords = 1303,
        kIndexRecords = 1304,
        kTextMode = 1306,
        kCase = 1307,
        kRecordFilter = 1312,
        kDown = 1308,
        kUp = 1309,
        kThisSector = 1310,
    };
    static constexpr std::uint8_t kNtfs = 7;

    // `caption` is the drive's device path; `fileSystemKind` 7 offers the record options.
    CFindEdit(QWidget* parent, const QString& caption, std::uint8_t fileSystemKind);
    ~CFindEdit() override;

    // Writes the six options to the settings.
    void SaveOptions();

    // The dialog's check state of a three-state box: 0 unchecked, 1 checked, 2 grey.
    static int CheckState(const QAbstractButton* box);
    static void SetCheckState(QAbstractButton* box, int state);

    std::int8_t m_nDirection = 0;    // +1 up, -1 down, 0 this sector
    std::uint8_t m_nTextMode = 2;    // 0 8-bit, 1 UTF-16, 2 both
    int m_nCaseMode = 1;             // 0 exact, 1 case-insensitive
    int m_nHexInput = 0;
    std::uint8_t m_nRecordFilter = 0;  // 0 any, 1 "FILE" sectors, 2 "INDX" sectors
    std::uint8_t m_nSearchType = 0;    // 0 data, 1 file records, 2 index records

    CUniEdit* m_pUniEdit = nullptr;  // the search text field, owned by the dialog

private:
    void OnInitDialog();
    void OnDirection();
    void OnSearchType();
    void OnTextMode();
    void OnCase();
    void OnHex();
    void OnRecordFilter();
    void SetLabel(int controlId, int state, unsigned state0, unsigned state1, unsigned state2);
    QAbstractButton* Button(int controlId) const;
    void Enable(int controlId, bool enable);
    bool Checked(int controlId) const;

    QString m_strCaption;
    std::uint8_t m_nFileSystemKind;
    std::unique_ptr<CRegSave> m_pRegSave;
};
