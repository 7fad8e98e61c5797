/*
 * Moves each of the seven key strings into its member; the class has no other logic, and its
 * defaulted equality compares all seven.
 */
#include "pipeline/pc_upload_keys.h"

#include <utility>

PcUploadKeys::PcUploadKeys(QString originalRawKey, QString rawKey, QString thumbKey, QString posterKey,
                           QString previewKey, QString hlsPrefix, QString hlsMasterKey)
    : m_originalRawKey(std::move(originalRawKey))
    , m_rawKey(std::move(rawKey))
    , m_thumbKey(std::move(thumbKey))
    , m_posterKey(std::move(posterKey))
    , m_previewKey(std::move(previewKey))
    , m_hlsPrefix(std::move(hlsPrefix))
    , m_hlsMasterKey(std::move(hlsMasterKey))
{}
