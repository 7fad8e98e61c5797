#pragma once

#include "cloud/cloud_media_card.h"
#include "cloud/cloud_media_entry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <memory>
#include <vector>

// The visible entries of the library as a list model, one row per grid cell. A row's card facts are
// made the first time it is asked for (a 20,000-entry list is set without formatting every card)
// and kept until the list changes or the view lets go of rows far from the screen, so painting a
// cell only draws.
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
    // Valid until the list changes or keepFactsNear() lets go of the row.
    const CloudMediaCard::Facts &facts(int row) const;
    // Forgets the facts of rows outside [first, last] once many more rows than that hold facts:
    // after a scroll through the whole list only the rows around the screen keep theirs.
    void keepFactsNear(int first, int last);
    int factsHeld() const { return m_factsHeld; }
    bool isSelected(int row) const;
    int rowOf(const QString &identity) const;
    // The row of `identity`, looked for outwards from `hint` first (after a reload an entry has
    // mostly moved by the few that arrived above it); -1 when it is gone.
    int rowNear(const QString &identity, int hint) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<CloudMediaEntry> m_entries;
    mutable std::vector<std::unique_ptr<CloudMediaCard::Facts>> m_facts;
    mutable int m_factsHeld = 0;
    // Filled on the first identity look-up after a change.
    mutable QHash<QString, int> m_rowByIdentity;
    QSet<QString> m_selection;
};
