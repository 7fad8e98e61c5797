#pragma once

#include <QString>
#include <QTemporaryDir>

// Keeps a test away from the user's files: QStandardPaths test mode, and a private settings file
// and data folder that disappear with the object.
class TestEnvironment
{
public:
    TestEnvironment();

    QString settingsFile() const;
    QString path(const QString &name) const;
    const QTemporaryDir &dir() const { return m_dir; }

    // A secure-store service name no other test run shares.
    static QString uniqueKeychainService();

private:
    QTemporaryDir m_dir;
};
