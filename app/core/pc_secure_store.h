#pragma once

#include <QCoroTask>
#include <QString>

// Secure storage for text values by key (saved accounts, the backend session).
// Reading a key that was never written gives empty text.
class PcSecureStore
{
public:
    virtual ~PcSecureStore() = default;

    virtual QCoro::Task<QString> read(const QString &key) = 0;
    virtual QCoro::Task<void> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<void> remove(const QString &key) = 0;
};
