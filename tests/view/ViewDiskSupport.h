// What the sector view tests need around the window: a drive description over a file
// or device the test made, image files with a recognisable pattern, and a hand that
// answers message boxes. Loop devices come from support/Fixtures.h. The records the window
// writes go to the shared log sink (support/LogSink.h).
#pragma once

#include "disk/GenericDisk.h"
#include "support/LogSink.h"
#include "view/SectorPosition.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A drive description with a chosen geometry over a file or device made by the test. The
// window reads only this description (path, window, geometry, names); every byte it
// reads or writes goes through the real device layer.
class CTestDisk : public CGenericDisk
{
public:
    static constexpr int kSelectorId = 1902;

    struct Description
    {
        CDriveSource source;
        QString shortName = QStringLiteral("2");
        CSectorGeometry geometry;
        std::uint32_t bytesPerSector = 512;
    };

    // `mainWindow` holds a placeholder control kSelectorId (see CMainWindowDouble).
    CTestDisk(QWidget* mainWindow, const Description& description);
    ~CTestDisk() override;

    std::vector<DiskTexts::LabelValue> Lines() const override { return {}; }
    void Refresh() override { EnableSelector(true); }
    QString GetDevicePath() override { return QString::fromStdString(m_description.source.path); }
    CDriveSource GetSource() const override { return m_description.source; }
    QString GetShortName() override { return m_description.shortName; }
    std::uint8_t GetFileSystemKind() override { return 255; }
    std::uint64_t GetCylinders() override { return m_description.geometry.cylinders; }
    std::uint64_t GetTracksPerCylinder() override { return m_description.geometry.heads; }
    std::uint64_t GetSectorsPerTrack() override { return m_description.geometry.sectorsPerTrack; }
    std::uint32_t GetBytesPerSector() override { return m_description.bytesPerSector; }
    std::uint64_t GetTotalSectors() override;

    // What a refresh may find after the window opened: another image of another size.
    void SetGeometry(const CSectorGeometry& geometry) { m_description.geometry = geometry; }

private:
    Description m_description;
};

// The main window's part in the tests: it holds the drive's selector.
class CMainWindowDouble : public QWidget
{
public:
    CMainWindowDouble();
};

// Sector `sector` of a test image: its number in the first 8 bytes (little endian), then
// bytes counting up from the sector number.
std::vector<std::uint8_t> PatternSector(std::uint64_t sector, std::uint32_t bytesPerSector = 512);
// Makes `path` `sectors` sectors long (sparse) and writes the pattern into `patterned`
// sectors, or into every sector when `patterned` is empty.
bool MakeImage(const QString& path, std::uint64_t sectors, const std::vector<std::uint64_t>& patterned = {});
QByteArray ReadWholeFile(const QString& path);
std::vector<std::uint8_t> ReadFileSector(const QString& path, std::uint64_t sector, std::uint32_t bytesPerSector = 512);

// The runs of sectors [first, end) in which two files' contents differ.
std::vector<std::pair<std::uint64_t, std::uint64_t>> DifferingSectors(const QByteArray& before, const QByteArray& after,
                                                                      std::uint32_t bytesPerSector = 512);

class CViewDisk;
// Waits until the reads and writes `view` asked for have arrived and been shown (message
// boxes meanwhile are answered by a CBoxAnswerer); false after `timeoutMs`.
bool WaitForView(CViewDisk* view, int timeoutMs = 20000);

// Answers the message boxes the code under test opens, in order, by finding the active
// box and pressing the planned button; a box beyond the plan gets its default button.
class CBoxAnswerer : public QObject
{
public:
    struct Seen
    {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::StandardButtons buttons;
    };

    explicit CBoxAnswerer(std::vector<QMessageBox::StandardButton> answers = {});

    const std::vector<Seen>& SeenBoxes() const { return m_seen; }
    std::vector<QString> Texts() const;

private:
    void Answer();

    std::vector<QMessageBox::StandardButton> m_answers;
    std::vector<Seen> m_seen;
    QTimer m_timer;
};
