#include "tools/owner/FileBrowser.h"

#include "base/ExtString.h"
#include "tools/owner/OwnerIndexJob.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QSplitter>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

enum : unsigned {
    kCaption = 6510,
    kNameColumn = 6511,
    kSizeColumn = 6512,
    kModifiedColumn = 6513,
    kCreatedColumn = 6514,
    kDeleted = 6515,
    kRangesTitle = 6516,
    kFilterHint = 6517,
    kReading = 6518,
    kNames = 6519,
    kNoSectors = 6520,
    kRange = 6521,
};

enum Column { kName, kSize, kModified, kCreated, kState };
constexpr int kEntryRole = Qt::UserRole;
constexpr int kFirstSectorRole = Qt::UserRole + 1;
constexpr int kPollMs = 200;
// Names taken in per tick, so that the window stays responsive while a large tree arrives.
constexpr std::size_t kEntriesPerTick = 20000;

QString TimeText(std::int64_t seconds)
{
    if (seconds <= 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

CFileBrowser::CFileBrowser(QWidget* parent, std::shared_ptr<COwnerIndexJob> job, const QString& driveName,
                           std::function<void(std::uint64_t)> goTo)
    : QDialog(parent), m_job(std::move(job)), m_goTo(std::move(goTo))
{
    setWindowTitle(QString(CExtString(kCaption)).arg(driveName));
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_pFilter = new QLineEdit(this);
    m_pFilter->setPlaceholderText(CExtString(kFilterHint));
    m_pFilter->setAccessibleName(CExtString(kFilterHint));
    m_pFilter->setClearButtonEnabled(true);
    m_pTree = new QTreeWidget(this);
    m_pTree->setHeaderLabels({CExtString(kNameColumn), CExtString(kSizeColumn), CExtString(kModifiedColumn),
                              CExtString(kCreatedColumn), QString()});
    m_pTree->setUniformRowHeights(true);
    m_pTree->header()->setStretchLastSection(false);
    m_pTree->header()->setSectionResizeMode(kName, QHeaderView::Stretch);
    for (const int column : {kSize, kModified, kCreated, kState})
        m_pTree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_pTree->setAccessibleName(CExtString(kNameColumn));
    auto* rangesTitle = new QLabel(CExtString(kRangesTitle), this);
    m_pRanges = new QListWidget(this);
    m_pRanges->setAccessibleName(CExtString(kRangesTitle));
    rangesTitle->setBuddy(m_pRanges);
    m_pCount = new QLabel(this);

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(rangesTitle);
    rightLayout->addWidget(m_pRanges);
    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_pTree);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pFilter);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_pCount);
    resize(900, 520);

    connect(m_pFilter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    connect(m_pTree, &QTreeWidget::currentItemChanged, this, [this] { ShowRanges(); });
    connect(m_pRanges, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const QVariant sector = item->data(kFirstSectorRole);
        if (sector.isValid())
            m_goTo(sector.toULongLong());
    });
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { TakeNewEntries(); });
    m_poll.start();
    TakeNewEntries();
}

CFileBrowser::~CFileBrowser() = default;

void CFileBrowser::TakeNewEntries()
{
    const COwnerIndex& index = m_job->Index();
    const bool done = index.CurrentState() != COwnerIndex::State::Building;
    const std::size_t available = index.EntryCount();
    const std::size_t end = std::min(available, m_items.size() + kEntriesPerTick);
    const QString filter = m_pFilter->text();
    const QLocale locale;
    m_pTree->setUpdatesEnabled(false);
    for (std::size_t i = m_items.size(); i < end; ++i) {
        const CFileEntry entry = index.Entry(static_cast<std::uint32_t>(i));
        QTreeWidgetItem* parent = entry.parent < m_items.size() ? m_items[entry.parent] : nullptr;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_pTree);
        const QString name = QString::fromStdString(entry.name);
        item->setText(kName, parent ? name : (name.isEmpty() ? QStringLiteral("/") : name + QLatin1Char('/')));
        item->setData(kName, kEntryRole, static_cast<qulonglong>(i));
        if (!entry.directory)
            item->setText(kSize, locale.toString(static_cast<qulonglong>(entry.sizeBytes)));
        item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(kModified, TimeText(entry.modified));
        item->setText(kCreated, TimeText(entry.created));
        if (entry.deleted) {
            item->setText(kState, CExtString(kDeleted));
            for (int column = kName; column <= kState; ++column)
                item->setForeground(column, QColor(Qt::darkRed));
        }
        if (!parent)
            item->setExpanded(true);
        if (!filter.isEmpty() && !name.contains(filter, Qt::CaseInsensitive))
            item->setHidden(true);
        m_items.push_back(item);
    }
    m_pTree->setUpdatesEnabled(true);
    if (!filter.isEmpty() && end > 0)
        ApplyFilter();
    if (done && m_items.size() == available)
        m_poll.stop();
    ShowCount();
}

void CFileBrowser::ShowCount()
{
    QString text = QString(CExtString(kNames)).arg(m_items.size());
    if (m_poll.isActive())
        text += QStringLiteral(" — ") + CExtString(kReading);
    m_pCount->setText(text);
}

void CFileBrowser::ApplyFilter()
{
    const QString filter = m_pFilter->text();
    m_pTree->setUpdatesEnabled(false);
    // Children come after their parents: a match shows its parents too.
    for (QTreeWidgetItem* item : m_items)
        item->setHidden(!filter.isEmpty());
    for (QTreeWidgetItem* item : m_items) {
        if (filter.isEmpty() || !item->text(kName).contains(filter, Qt::CaseInsensitive))
            continue;
        for (QTreeWidgetItem* at = item; at && at->isHidden(); at = at->parent()) {
            at->setHidden(false);
            if (at != item)
                at->setExpanded(true);
        }
    }
    m_pTree->setUpdatesEnabled(true);
}

void CFileBrowser::ShowRanges()
{
    m_pRanges->clear();
    QTreeWidgetItem* item = m_pTree->currentItem();
    if (!item)
        return;
    const auto entry = static_cast<std::uint32_t>(item->data(kName, kEntryRole).toULongLong());
    const auto ranges = m_job->Index().EntryRanges(entry);
    if (ranges.empty()) {
        m_pRanges->addItem(CExtString(kNoSectors));
        return;
    }
    for (const auto& [first, last] : ranges) {
        auto* range = new QListWidgetItem(QString(CExtString(kRange)).arg(first).arg(last).arg(last - first + 1), m_pRanges);
        range->setData(kFirstSectorRole, static_cast<qulonglong>(first));
    }
}
