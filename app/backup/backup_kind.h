#pragma once

#include <QList>
#include <QString>

#include <optional>

// Which stored file of each library item a backup copies.
enum class BackupKind { compressed, original };

// The word, folder name and description of each kind; `all()` is the order the screen shows.
struct BackupKindInfo
{
    BackupKind kind;
    QString word;        // shown to the user
    QString folder;      // folder below the family folder
    QString description; // shown on the selector and in the confirmation
    QString option;      // the command line's name for it

    static const QList<BackupKindInfo> &all();
    static const BackupKindInfo &of(BackupKind kind);
    // By the command line's name ("original", "compressed"), case-insensitive.
    static std::optional<BackupKind> fromOption(const QString &text);
};
