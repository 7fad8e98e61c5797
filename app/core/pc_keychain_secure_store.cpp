/*
 * Implements the secure store with QtKeychain jobs awaited as coroutines. Each call creates one
 * job for the service name and key, starts it on the next event-loop turn and awaits its finished
 * signal. Any job error other than a missing entry becomes a PcError.
 */
#include "core/pc_keychain_secure_store.h"

#include "core/pc_error.h"

#include <QCoroSignal>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

// A job may report failure synchronously from start(); starting it from the event loop
// guarantees the awaiter is listening before finished() can fire.
void startLater(QKeychain::Job *job)
{
    QTimer::singleShot(0, job, [job] { job->start(); });
}

template<typename Job>
QCoro::Task<void> runJob(Job *job)
{
    // The unique_ptr owns the job instead of the job deleting itself, so it is deleted when the
    // coroutine ends, including when the error check throws.
    job->setAutoDelete(false);
    std::unique_ptr<Job> owner(job);
    startLater(job);
    co_await qCoro(job, &QKeychain::Job::finished);
    // EntryNotFound is accepted, so removing a key that is not stored ends without error.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw PcError(QStringLiteral("secure storage: ") + job->errorString());
}

} // namespace

PcKeychainSecureStore::PcKeychainSecureStore(QString serviceName)
    : m_serviceName(std::move(serviceName))
{
}

QString PcKeychainSecureStore::defaultServiceName()
{
    return QStringLiteral("TAVLO PC Uploader");
}

QCoro::Task<QString> PcKeychainSecureStore::read(const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_serviceName);
    job->setKey(key);
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::ReadPasswordJob> owner(job);
    startLater(job);
    co_await qCoro(job, &QKeychain::Job::finished);
    // An absent entry reads as an empty string, the same answer as a stored empty value.
    if (job->error() == QKeychain::EntryNotFound)
        co_return QString();
    if (job->error() != QKeychain::NoError)
        throw PcError(QStringLiteral("secure storage: ") + job->errorString());
    co_return job->textData();
}

QCoro::Task<void> PcKeychainSecureStore::write(const QString &key, const QString &value)
{
    auto *job = new QKeychain::WritePasswordJob(m_serviceName);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
}

QCoro::Task<void> PcKeychainSecureStore::remove(const QString &key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_serviceName);
    job->setKey(key);
    co_await runJob(job);
}
