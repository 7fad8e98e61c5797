#pragma once

#include <QMetaType>
#include <QString>

// What happened to one item of a backup run (the command prints one line per item from it).
struct BackupItemResult
{
    enum class Outcome { downloaded, present, wouldDownload, failed };

    int index = 0; // counted from 1
    int total = 0;
    QString fileName;
    QString path;
    QString key;
    qint64 bytes = 0; // the verified local size (the object's size for a dry run)
    Outcome outcome = Outcome::failed;
    QString error;
};

Q_DECLARE_METATYPE(BackupItemResult)
