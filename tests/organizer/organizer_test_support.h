#pragma once

#include "organizer/pc_media_organizer_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Folders, files and a controller wired for the headless organizer suites.
namespace OrganizerTestSupport {

// Writes `size` bytes (a file of 0 bytes too) and gives it the modified time `modifiedMs` when above 0.
inline QString writeFile(const QString &path, qint64 size, qint64 modifiedMs = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(QByteArray(size, 'v'));
    // Written out first, or the buffered bytes would stamp the time again on close.
    file.flush();
    if (modifiedMs > 0)
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs), QFileDevice::FileModificationTime);
    file.close();
    return QFileInfo(path).absoluteFilePath();
}

// Toasts a controller showed, in order.
struct ToastLog
{
    QList<QPair<QString, int>> shown;

    void attach(PcMediaOrganizerController &controller)
    {
        QObject::connect(&controller, &PcMediaOrganizerController::toast, &controller,
                         [this](const QString &text, int ms) {
                             shown.append({text, ms});
                         });
    }
    QString last() const { return shown.isEmpty() ? QString() : shown.last().first; }
    QStringList texts() const
    {
        QStringList list;
        for (const auto &entry : shown)
            list.append(entry.first);
        return list;
    }
};

// A controller whose registry and thumbnail cache live in `dir`.
inline std::unique_ptr<PcMediaOrganizerController> makeController(const QTemporaryDir &dir,
                                                                  BackendClient *client = nullptr,
                                                                  const QString &familyId = QStringLiteral("family-1"))
{
    auto controller = std::make_unique<PcMediaOrganizerController>(client, familyId);
    controller->setRegistryDir(dir.filePath(QStringLiteral("registry")));
    controller->setThumbnailDir(dir.filePath(QStringLiteral("thumbs")));
    return controller;
}

inline PcOrganizerItem item(const QString &file, const QString &root, qint64 size, qint64 modifiedMs, bool uploaded)
{
    PcOrganizerItem made;
    made.file = file;
    made.rootFolder = root;
    made.size = size;
    made.modified = QDateTime::fromMSecsSinceEpoch(modifiedMs);
    made.uploaded = uploaded;
    return made;
}

} // namespace OrganizerTestSupport
