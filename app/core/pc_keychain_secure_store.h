#pragma once

#include "core/pc_secure_store.h"

// Secure storage in the platform's keychain (Credential Manager, Keychain, Secret Service).
// The service name separates this program's entries; tests pass a service of their own.
class PcKeychainSecureStore : public PcSecureStore
{
public:
    explicit PcKeychainSecureStore(QString serviceName = defaultServiceName());

    static QString defaultServiceName();

    QCoro::Task<QString> read(const QString &key) override;
    QCoro::Task<void> write(const QString &key, const QString &value) override;
    QCoro::Task<void> remove(const QString &key) override;

    const QString &serviceName() const { return m_serviceName; }

private:
    QString m_serviceName;
};
