#include "cloud/cloud_grid_model.h"

CloudGridModel::CloudGridModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void CloudGridModel::setEntries(const QList<CloudMediaEntry> &entries)
{
    beginResetModel();
    m_entries = entries;
    m_facts.assign(size_t(entries.size()), std::nullopt);
    m_rowByIdentity.clear();
    endResetModel();
}

const CloudMediaCard::Facts &CloudGridModel::facts(int row) const
{
    std::optional<CloudMediaCard::Facts> &slot = m_facts.at(size_t(row));
    if (!slot)
        slot = CloudMediaCard::factsFor(m_entries.at(row));
    return *slot;
}

bool CloudGridModel::isSelected(int row) const
{
    return !m_selection.isEmpty() && m_selection.contains(m_entries.at(row).cover().id);
}

int CloudGridModel::rowOf(const QString &identity) const
{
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
    for (int step = 0; step <= kNearby && (hint - step >= 0 || hint + step < count); ++step) {
        for (const int row : {hint + step, hint - step}) {
            if (row >= 0 && row < count && m_entries.at(row).identity() == identity)
                return row;
        }
    }
    return rowOf(identity);
}
