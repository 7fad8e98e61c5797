#pragma once

#include "core/pc_secure_store.h"

#include <QMap>

// Secure store kept in memory, for unit tests of code that only needs some PcSecureStore.
class PcMemorySecureStore : public PcSecureStore
{
public:
    QCoro::Task<QString> read(const QString &key) override;
    QCoro::Task<void> write(const QString &key, const QString &value) override;
    QCoro::Task<void> remove(const QString &key) override;

    QMap<QString, QString> values;
};
