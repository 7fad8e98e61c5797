#pragma once

#include <QString>

// The object keys of one video: every derivative shares the family, date folder and base name.
class PcUploadKeys
{
public:
    PcUploadKeys(QString originalRawKey, QString rawKey, QString thumbKey, QString posterKey, QString previewKey,
                 QString hlsPrefix, QString hlsMasterKey);

    const QString &originalRawKey() const { return m_originalRawKey; }
    const QString &rawKey() const { return m_rawKey; }
    const QString &thumbKey() const { return m_thumbKey; }
    const QString &posterKey() const { return m_posterKey; }
    const QString &previewKey() const { return m_previewKey; }
    // The HLS folder; each HLS file lives under hlsPrefix() + "/" + its file name.
    const QString &hlsPrefix() const { return m_hlsPrefix; }
    const QString &hlsMasterKey() const { return m_hlsMasterKey; }

    bool operator==(const PcUploadKeys &other) const = default;

private:
    QString m_originalRawKey;
    QString m_rawKey;
    QString m_thumbKey;
    QString m_posterKey;
    QString m_previewKey;
    QString m_hlsPrefix;
    QString m_hlsMasterKey;
};
