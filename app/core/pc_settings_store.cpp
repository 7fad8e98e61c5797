/*
 * Wraps one QSettings, either the application's default store or an INI file at a given path. Each
 * write and removal is synced at once, and values are read back as text.
 */
#include "core/pc_settings_store.h"

PcSettingsStore::PcSettingsStore()
    : m_settings(std::make_unique<QSettings>())
{
}

PcSettingsStore::PcSettingsStore(const QString &iniFilePath)
    : m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

QString PcSettingsStore::value(const QString &key) const
{
    // A missing key gives an empty string.
    return m_settings->value(key).toString();
}

bool PcSettingsStore::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void PcSettingsStore::setValue(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

void PcSettingsStore::remove(const QString &key)
{
    m_settings->remove(key);
    m_settings->sync();
}

void PcSettingsStore::sync()
{
    m_settings->sync();
}

QString PcSettingsStore::filePath() const
{
    return m_settings->fileName();
}
