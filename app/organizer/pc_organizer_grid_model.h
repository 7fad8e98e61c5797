#pragma once

#include "organizer/pc_organizer_item.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>

class PcMediaOrganizerController;

// The visible items of the organizer's active folder as a list model for the painted grid. Every
// publication of the controller is applied as row moves, inserts, removals and changes, so the
// scroll position, the hovered tile and the selection survive a scan that is still filling in.
class PcOrganizerGridModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        ItemRole = Qt::UserRole + 1, // PcOrganizerItem
        PathRole,
        SelectedRole,
        UploadedRole,
        ThumbnailRole,
    };

    explicit PcOrganizerGridModel(PcMediaOrganizerController *controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const PcOrganizerItem &itemAt(int row) const { return m_items.at(row); }
    int rowOf(const QString &path) const;
    // Brings the rows in line with the controller's visible items.
    void sync();

private:
    void _setThumbnail(const QString &path, const QString &thumbnail);

    QPointer<PcMediaOrganizerController> m_controller;
    QList<PcOrganizerItem> m_items;
    QSet<QString> m_selected; // selection of the shown rows at the last sync
};
