/*
 * Puts standard paths in test mode on construction and gives one folder for settings and named
 * files, plus keychain service names.
 */
#include "test_environment.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStandardPaths>

TestEnvironment::TestEnvironment()
{
    QStandardPaths::setTestModeEnabled(true);
}

QString TestEnvironment::settingsFile() const
{
    return m_dir.filePath(QStringLiteral("settings.ini"));
}

QString TestEnvironment::path(const QString &name) const
{
    return m_dir.filePath(name);
}

QString TestEnvironment::uniqueKeychainService()
{
    // The process id and a random 64-bit number in base 36 keep names apart across runs and calls.
    return QStringLiteral("tavlo-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate64(), 0, 36);
}
