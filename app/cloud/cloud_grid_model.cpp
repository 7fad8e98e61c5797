/*
 * A list model over media entries that builds each row's card facts on first read, in a slot
 * vector with one slot per row. It trims the slots back to a given range once too many are held. A
 * lazily built identity-to-row hash serves lookups, and a set of cover ids holds the selection.
 * setEntries replaces all of these at once and hands the old data to pcReleaseOffThread. Call
 * keepFactsNear with the shown rows to bound how many facts stay alive.
 */
#include "cloud/cloud_grid_model.h"

#include "core/pc_release_off_thread.h"

#include <memory>
#include <tuple>
#include <utility>

CloudGridModel::CloudGridModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void CloudGridModel::setEntries(const QList<CloudMediaEntry> &entries)
{
    beginResetModel();
    // The old list may hold the last references to 20,000 items and their card facts: freeing them
    // here would hold the screen.
    QList<CloudMediaEntry> oldEntries = std::exchange(m_entries, entries);
    // The new slot vector, all empty and sized to the new entries, is swapped in. facts() relies
    // on one slot per entry when it calls at().
    std::vector<std::unique_ptr<CloudMediaCard::Facts>> oldFacts(size_t(entries.size()));
    oldFacts.swap(m_facts);
    m_factsHeld = 0;
    QHash<QString, int> oldRows;
    // The emptied hash makes rowOf rebuild it from the new entries on its next use.
    oldRows.swap(m_rowByIdentity);
    endResetModel();
    // All three old containers move into one shared tuple and are handed over together.
    pcReleaseOffThread(std::make_shared<std::tuple<QList<CloudMediaEntry>, decltype(oldFacts), QHash<QString, int>>>(
        std::move(oldEntries), std::move(oldFacts), std::move(oldRows)));
}

const CloudMediaCard::Facts &CloudGridModel::facts(int row) const
{
    std::unique_ptr<CloudMediaCard::Facts> &slot = m_facts.at(size_t(row));
    // Facts are built on the first read of a row and counted, so keepFactsNear knows when to trim.
    if (!slot) {
        slot = std::make_unique<CloudMediaCard::Facts>(CloudMediaCard::factsFor(m_entries.at(row)));
        ++m_factsHeld;
    }
    return *slot;
}

void CloudGridModel::keepFactsNear(int first, int last)
{
    // Some slack, so scrolling back and forth does not make the same facts again and again.
    const int kept = std::max(0, last - first + 1);
    // Trimming starts only when more than twice the kept count plus 512 are held. With 50 rows
    // kept, that is 612; then every slot outside first..last is freed.
    if (m_factsHeld <= 2 * kept + 512)
        return;
    for (size_t row = 0; row < m_facts.size(); ++row) {
        if ((int(row) < first || int(row) > last) && m_facts[row]) {
            m_facts[row].reset();
            --m_factsHeld;
        }
    }
}

bool CloudGridModel::isSelected(int row) const
{
    // The selection is keyed by the cover's id, not by the entry's identity.
    return !m_selection.isEmpty() && m_selection.contains(m_entries.at(row).cover().id);
}

int CloudGridModel::rowOf(const QString &identity) const
{
    // The hash is built once per entry list. If identities repeat, the later row wins, because
    // insert overwrites.
    if (m_rowByIdentity.isEmpty() && !m_entries.isEmpty()) {
        m_rowByIdentity.reserve(m_entries.size());
        for (qsizetype row = 0; row < m_entries.size(); ++row)
            m_rowByIdentity.insert(m_entries.at(row).identity(), int(row));
    }
    return m_rowByIdentity.value(identity, -1);
}

void CloudGridModel::setSelection(const QSet<QString> &coverIds)
{
    if (coverIds == m_selection)
        return;
    m_selection = coverIds;
    if (!m_entries.isEmpty())
        emit dataChanged(index(0), index(int(m_entries.size()) - 1), {PendingRole});
}

int CloudGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant CloudGridModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CloudMediaCard::Facts &facts = this->facts(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return facts.displayName;
    case IdentityRole:
        return facts.identity;
    case DateTextRole:
        return facts.dateText;
    case StorageBadgeRole:
        return facts.storageParts;
    case PendingRole:
        return facts.pending;
    case AlbumCountRole:
        return facts.albumCount;
    case ThumbnailKeyRole:
        return facts.thumbnail.primaryKey();
    case IsVideoRole:
        return facts.isVideo;
    default:
        return {};
    }
}

QHash<int, QByteArray> CloudGridModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdentityRole, "identity");
    names.insert(DateTextRole, "dateText");
    names.insert(StorageBadgeRole, "storageBadge");
    names.insert(PendingRole, "pending");
    names.insert(AlbumCountRole, "albumCount");
    names.insert(ThumbnailKeyRole, "thumbnailKey");
    names.insert(IsVideoRole, "isVideo");
    return names;
}

int CloudGridModel::rowNear(const QString &identity, int hint) const
{
    const int count = int(m_entries.size());
    constexpr int kNearby = 2000;
    // Searches outward from the hint, one step up and one down each time, up to 2000 rows each
    // way, then falls back to the full hash. A hint of 10 checks 10, 11, 9, 12, 8 and so on. Rows
    // past either end are skipped until both ends are passed.
    for (int step = 0; step <= kNearby && (hint - step >= 0 || hint + step < count); ++step) {
        for (const int row : {hint + step, hint - step}) {
            if (row >= 0 && row < count && m_entries.at(row).identity() == identity)
                return row;
        }
    }
    return rowOf(identity);
}
