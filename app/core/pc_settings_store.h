#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The key-value settings store (plain, non-secret values such as "tavlo_pc_server_key").
class PcSettingsStore
{
public:
    // The user's settings of this application (organisation and application name of the process).
    PcSettingsStore();
    // A private INI file, for tests and tools that must not touch the user's settings.
    explicit PcSettingsStore(const QString &iniFilePath);

    QString value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QString &value);
    void remove(const QString &key);
    void sync();
    QString filePath() const;

private:
    std::unique_ptr<QSettings> m_settings;
};
