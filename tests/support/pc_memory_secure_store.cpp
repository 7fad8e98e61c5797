/*
 * Each call finishes without suspending and only reads or changes the public values map; an
 * unknown key reads as an empty string.
 */
#include "pc_memory_secure_store.h"

QCoro::Task<QString> PcMemorySecureStore::read(const QString &key)
{
    co_return values.value(key);
}

QCoro::Task<void> PcMemorySecureStore::write(const QString &key, const QString &value)
{
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> PcMemorySecureStore::remove(const QString &key)
{
    values.remove(key);
    co_return;
}
