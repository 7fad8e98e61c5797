#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QMetaType>
#include <QString>

// One video a scan found in a registered folder.
struct PcOrganizerItem
{
    // What `folderLabel` says for a file lying directly in the scanned folder.
    static inline const QString kDirectFolderLabel = QStringLiteral("선택 폴더");

    QString file;          // absolute path of the video
    qint64 size = 0;       // bytes, always above 0
    QDateTime modified;    // last-modified time
    bool uploaded = false; // its signature is among the family's cloud signatures
    QString folderLabel = kDirectFolderLabel;
    QString rootFolder; // the registered folder that was scanned
    QString thumbnail;  // cached thumbnail JPEG, "" until one exists

    // The file name without its folder.
    QString fileName() const { return QFileInfo(file).fileName(); }

    PcOrganizerItem withThumbnail(QString path) const
    {
        PcOrganizerItem copy = *this;
        copy.thumbnail = std::move(path);
        return copy;
    }
    PcOrganizerItem withUploaded(bool value) const
    {
        PcOrganizerItem copy = *this;
        copy.uploaded = value;
        return copy;
    }

    bool operator==(const PcOrganizerItem &) const = default;
};

Q_DECLARE_METATYPE(PcOrganizerItem)
