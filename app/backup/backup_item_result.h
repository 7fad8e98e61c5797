#pragma once

#include <QMetaType>
#include <QString>

// What happened to one item of a backup run (the command prints one line per item from it).
struct BackupItemResult
{
    enum class Outcome { downloaded, present, wouldDownload, failed };
    // With MD5 verification on: whether the file's MD5 matched the object's ETag, or only the size
    // could be checked (an ETag of a multipart upload is no MD5 of the whole object).
    enum class Md5Check { notChecked, match, sizeOnly };

    int index = 0; // counted from 1
    int total = 0;
    QString fileName;
    QString path;
    QString key;
    qint64 bytes = 0; // the verified local size (the object's size for a dry run)
    Outcome outcome = Outcome::failed;
    QString error;
    Md5Check md5 = Md5Check::notChecked;
};

Q_DECLARE_METATYPE(BackupItemResult)
