#include "cloud/cloud_grid_model.h"

CloudGridModel::CloudGridModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void CloudGridModel::setEntries(const QList<CloudMediaEntry> &entries)
{
    beginResetModel();
    m_entries = entries;
    m_facts.clear();
    m_facts.reserve(entries.size());
    m_rowByIdentity.clear();
    m_rowByIdentity.reserve(entries.size());
    for (const CloudMediaEntry &entry : entries) {
        m_facts.append(CloudMediaCard::factsFor(entry));
        m_rowByIdentity.insert(m_facts.last().identity, int(m_facts.size() - 1));
    }
    endResetModel();
}

void CloudGridModel::setSelection(const QSet<QString> &coverIds)
{
    if (coverIds == m_selection)
        return;
    m_selection = coverIds;
    if (!m_facts.isEmpty())
        emit dataChanged(index(0), index(int(m_facts.size()) - 1), {PendingRole});
}

int CloudGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_facts.size());
}

QVariant CloudGridModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CloudMediaCard::Facts &facts = m_facts.at(index.row());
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
