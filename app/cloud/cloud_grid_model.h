#pragma once

#include "cloud/cloud_media_card.h"
#include "cloud/cloud_media_entry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

// The visible entries of the library as a list model, one row per grid cell. The card facts of
// every row are made when the list is set, so painting a cell only draws.
class CloudGridModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        IdentityRole = Qt::UserRole + 1,
        DateTextRole,
        StorageBadgeRole,
        PendingRole,
        AlbumCountRole,
        ThumbnailKeyRole,
        IsVideoRole,
    };

    explicit CloudGridModel(QObject *parent = nullptr);

    void setEntries(const QList<CloudMediaEntry> &entries);
    // Cover ids of the pending selection (drawn with the selection border).
    void setSelection(const QSet<QString> &coverIds);

    const QList<CloudMediaEntry> &entries() const { return m_entries; }
    const CloudMediaEntry &entry(int row) const { return m_entries.at(row); }
    const CloudMediaCard::Facts &facts(int row) const { return m_facts.at(row); }
    bool isSelected(int row) const { return m_selection.contains(m_facts.at(row).coverId); }
    int rowOf(const QString &identity) const { return m_rowByIdentity.value(identity, -1); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<CloudMediaEntry> m_entries;
    QList<CloudMediaCard::Facts> m_facts;
    QHash<QString, int> m_rowByIdentity;
    QSet<QString> m_selection;
};
