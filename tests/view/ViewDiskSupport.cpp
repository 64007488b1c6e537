/*
 * Gives the sector view tests a drive over an image file, images whose sectors carry their own
 * number, file comparison and automatic answers to message boxes. A test makes an image, wraps it
 * in a disk with a chosen geometry, lets the window work on it and compares the file before and
 * after. The answerer works from a timer, so it also runs inside the event loop of a modal box; it
 * must exist before the action that opens the box.
 */
#include "ViewDiskSupport.h"

#include "base/TemplateDialog.h"
#include "view/ViewDisk.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTest>

// --- CTestDisk -----------------------------------------------------------------------

CTestDisk::CTestDisk(QWidget* mainWindow, const Description& description)
    : CGenericDisk(kSelectorId - 1900, mainWindow), m_description(description)
{
    CreateSelector(QStringLiteral("PartDisk"), kSelectorId);
    m_bPresent = true;
}

CTestDisk::~CTestDisk()
{
    // Called here and not left to the base class, because once this destructor ends virtual calls
    // no longer reach the overrides of this class.
    CloseView();
}

std::uint64_t CTestDisk::GetTotalSectors()
{
    const CSectorGeometry& g = m_description.geometry;
    // Without heads and cylinders the product would be 0, so the first number is the whole size:
    // {1000000, 0, 0} gives 1000000, {63, 16, 20} gives 20160.
    if (g.heads == 0 && g.cylinders == 0)
        return g.sectorsPerTrack;
    return g.sectorsPerTrack * g.heads * g.cylinders;
}

CMainWindowDouble::CMainWindowDouble()
{
    auto* placeholder = new QPushButton(this);
    CTemplateDialog::SetControlId(placeholder, CTestDisk::kSelectorId);
    placeholder->setGeometry(4, 4, 24, 24);
    resize(200, 60);
}

// --- Images ----------------------------------------------------------------------------

std::vector<std::uint8_t> PatternSector(std::uint64_t sector, std::uint32_t bytesPerSector)
{
    std::vector<std::uint8_t> bytes(bytesPerSector);
    // Sector 258 starts 02 01 00, and byte 8 is 258 + 8 = 266, cut to 10.
    for (std::uint32_t i = 0; i < bytesPerSector; ++i)
        bytes[i] = static_cast<std::uint8_t>(i < 8 ? sector >> (8 * i) : sector + i);
    return bytes;
}

bool MakeImage(const QString& path, std::uint64_t sectors, const std::vector<std::uint64_t>& patterned)
{
    QFile file(path);
    // The resized file reads as zeros where nothing is written.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate) || !file.resize(static_cast<qint64>(sectors * 512)))
        return false;
    auto write = [&file](std::uint64_t sector) {
        const std::vector<std::uint8_t> bytes = PatternSector(sector);
        return file.seek(static_cast<qint64>(sector * 512))
               && file.write(reinterpret_cast<const char*>(bytes.data()), 512) == 512;
    };
    if (patterned.empty()) {
        for (std::uint64_t sector = 0; sector < sectors; ++sector)
            if (!write(sector))
                return false;
    }
    for (std::uint64_t sector : patterned)
        if (!write(sector))
            return false;
    return file.flush();
}

QByteArray ReadWholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<std::uint8_t> ReadFileSector(const QString& path, std::uint64_t sector, std::uint32_t bytesPerSector)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(static_cast<qint64>(sector * bytesPerSector)))
        return {};
    // A read at or past the end gives fewer bytes, so comparing the result with a full sector
    // fails.
    const QByteArray bytes = file.read(bytesPerSector);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> DifferingSectors(const QByteArray& before, const QByteArray& after,
                                                                      std::uint32_t bytesPerSector)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    const qsizetype common = std::min(before.size(), after.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (before[i] == after[i])
            continue;
        const std::uint64_t sector = static_cast<std::uint64_t>(i) / bytesPerSector;
        // Differences in sectors 7 and 8 grow {7, 8} into {7, 9}; a second difference in the same
        // sector matches neither branch.
        if (!ranges.empty() && ranges.back().second == sector)
            ranges.back().second = sector + 1;
        else if (ranges.empty() || ranges.back().second <= sector)
            ranges.emplace_back(sector, sector + 1);
    }
    // A length difference adds a run without a real end, which no expected run of written sectors
    // equals.
    if (before.size() != after.size())
        ranges.emplace_back(static_cast<std::uint64_t>(common) / bytesPerSector, ~std::uint64_t{0});
    return ranges;
}

bool WaitForView(CViewDisk* view, int timeoutMs)
{
    // The view may delete itself during the wait; a view that is gone counts as idle.
    const QPointer<CViewDisk> guard(view);
    const bool idle = QTest::qWaitFor([&guard] { return guard.isNull() || !guard->IsPending(); }, timeoutMs);
    QCoreApplication::processEvents();
    return idle;
}

// --- CBoxAnswerer ------------------------------------------------------------------------

CBoxAnswerer::CBoxAnswerer(std::vector<QMessageBox::StandardButton> answers) : m_answers(std::move(answers))
{
    // Polls while the box's own event loop runs; answers each box once.
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &CBoxAnswerer::Answer);
    m_timer.start();
}

std::vector<QString> CBoxAnswerer::Texts() const
{
    std::vector<QString> texts;
    for (const Seen& seen : m_seen)
        texts.push_back(seen.text);
    return texts;
}

void CBoxAnswerer::Answer()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("answered").toBool())
        return;
    // Marked and recorded before the click, as the timer may fire again before the box is gone.
    box->setProperty("answered", true);
    const QMessageBox::StandardButton defaultButton =
        box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
    m_seen.push_back({box->windowTitle(), box->text(), box->icon(), defaultButton, box->standardButtons()});
    const std::size_t index = m_seen.size() - 1;
    const QMessageBox::StandardButton answer = index < m_answers.size() ? m_answers[index] : defaultButton;
    // A planned NoButton finds no button and rejects the box, as Escape does.
    if (QAbstractButton* button = box->button(answer))
        button->click();
    else
        box->reject();
}
