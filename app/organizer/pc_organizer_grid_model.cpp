/*
 * Keeps a local copy of the controller's visible items and brings it in line on each
 * itemsPublished or changed signal through sync. sync reports each difference as row removals,
 * inserts, moves and dataChanged rather than a model reset. A finished thumbnail takes a separate
 * path that patches only one row. The selection is kept as the set of paths taken at the last
 * sync, so SelectedRole answers without asking the controller, and a change in selection alone
 * still shows up as a dataChanged for that row.
 */
#include "organizer/pc_organizer_grid_model.h"

#include "organizer/pc_media_organizer_controller.h"

PcOrganizerGridModel::PcOrganizerGridModel(PcMediaOrganizerController *controller, QObject *parent)
    : QAbstractListModel(parent)
    , m_controller(controller)
{
    connect(controller, &PcMediaOrganizerController::itemsPublished, this, &PcOrganizerGridModel::sync);
    connect(controller, &PcMediaOrganizerController::changed, this, &PcOrganizerGridModel::sync);
    // A finished thumbnail changes one row: diffing the whole list for each of thousands would
    // copy and compare every item each time.
    connect(controller, &PcMediaOrganizerController::thumbnailReady, this, &PcOrganizerGridModel::_setThumbnail);
    // Fills the model from whatever the controller already holds, before any of its signals
    // arrive.
    sync();
}

int PcOrganizerGridModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant PcOrganizerGridModel::data(const QModelIndex &index, int role) const
{
    // An index from another model or out of range gets an empty QVariant instead of reading past
    // m_items.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PcOrganizerItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return item.fileName();
    case ItemRole:
        return QVariant::fromValue(item);
    case PathRole:
        return item.file;
    case SelectedRole:
        return m_selected.contains(item.file);
    case UploadedRole:
        return item.uploaded;
    case ThumbnailRole:
        return item.thumbnail;
    default:
        return {};
    }
}

QHash<int, QByteArray> PcOrganizerGridModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ItemRole, "item");
    names.insert(PathRole, "path");
    names.insert(SelectedRole, "selected");
    names.insert(UploadedRole, "uploaded");
    names.insert(ThumbnailRole, "thumbnail");
    return names;
}

int PcOrganizerGridModel::rowOf(const QString &path) const
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).file == path)
            return row;
    }
    return -1;
}

void PcOrganizerGridModel::sync()
{
    if (!m_controller)
        return;
    const QList<PcOrganizerItem> target = m_controller->visibleItems();
    QSet<QString> wanted;
    wanted.reserve(target.size());
    for (const PcOrganizerItem &item : target)
        wanted.insert(item.file);

    // 1. Rows that left, removed in contiguous runs from the bottom.
    for (int row = int(m_items.size()) - 1; row >= 0;) {
        if (wanted.contains(m_items.at(row).file)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.contains(m_items.at(first - 1).file))
            --first;
        beginRemoveRows({}, first, row);
        m_items.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }

    // Paths still listed: a row missing at its place is either moved up from further down or new,
    // and only a moved one is searched for.
    QSet<QString> present;
    present.reserve(m_items.size());
    for (const PcOrganizerItem &item : std::as_const(m_items))
        present.insert(item.file);

    // 2. Walk the target order: keep, insert a run of new rows at once, or move up from further down.
    QSet<QString> selectedNow;
    for (const PcOrganizerItem &item : target) {
        if (m_controller->isSelected(item.file))
            selectedNow.insert(item.file);
    }
    // After step 1 every current row is still wanted, so at each target row the current row either
    // matches, is new, or sits further down. Example: current B A, target A B C: A is found at 1
    // and moved to 0, B then matches, and C is inserted.
    for (int row = 0; row < target.size(); ++row) {
        const PcOrganizerItem &item = target.at(row);
        if (row < m_items.size() && m_items.at(row).file == item.file) {
            const bool selectionChanged = m_selected.contains(item.file) != selectedNow.contains(item.file);
            // A kept row is announced only when its item differs or its selection flipped against
            // the previous sync.
            if (!(m_items.at(row) == item) || selectionChanged) {
                m_items[row] = item;
                const QModelIndex at = index(row);
                emit dataChanged(at, at);
            }
            continue;
        }
        if (!present.contains(item.file)) {
            int last = row;
            // Following target items that are also new join the run, so the whole run goes in with
            // one beginInsertRows.
            while (last + 1 < target.size() && !present.contains(target.at(last + 1).file))
                ++last;
            beginInsertRows({}, row, last);
            QList<PcOrganizerItem> joined;
            joined.reserve(m_items.size() + (last - row + 1));
            joined.append(m_items.first(row));
            joined.append(target.sliced(row, last - row + 1));
            joined.append(m_items.sliced(row));
            m_items = std::move(joined);
            endInsertRows();
            // Jumps to the end of the inserted run; the loop's ++row continues after it.
            row = last;
            continue;
        }
        // Rows above this one already match the target, so the moved row can only be found below
        // it.
        int from = -1;
        for (int other = row + 1; other < m_items.size(); ++other) {
            if (m_items.at(other).file == item.file) {
                from = other;
                break;
            }
        }
        Q_ASSERT(from > row);
        beginMoveRows({}, from, from, {}, row);
        m_items.move(from, row);
        endMoveRows();
        // The moved row also takes the target's item and is announced as changed, since its
        // content may differ as well as its place.
        m_items[row] = item;
        const QModelIndex at = index(row);
        emit dataChanged(at, at);
    }
    // The stored selection now covers only the target's paths, ready for the next comparison.
    m_selected = std::move(selectedNow);
}

void PcOrganizerGridModel::_setThumbnail(const QString &path, const QString &thumbnail)
{
    // A thumbnail for a path not in the list, or one equal to the stored value, changes nothing
    // and emits nothing.
    const int row = rowOf(path);
    if (row < 0 || m_items.at(row).thumbnail == thumbnail)
        return;
    m_items[row].thumbnail = thumbnail;
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}
