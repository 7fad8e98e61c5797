/*
 * Calls ObjectStore::removeUploadsIdleFor(expiry) once in start and then every interval on a
 * background thread. stop, which the destructor also calls, sets the flag under the mutex, wakes
 * the thread through the condition variable and joins it. A std::exception from a sweep is logged
 * and does not end the thread.
 */
#include "multipart_janitor.h"

#include "worker_object_store.h"

#include <iostream>

namespace lc {

MultipartJanitor::MultipartJanitor(ObjectStore &store, std::chrono::seconds expiry, std::chrono::seconds interval)
    : m_store(store)
    , m_expiry(expiry)
    , m_interval(interval)
{
}

MultipartJanitor::~MultipartJanitor()
{
    stop();
}

void MultipartJanitor::start()
{
    sweep();
    m_thread = std::thread([this] { loop(); });
}

void MultipartJanitor::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void MultipartJanitor::sweep()
{
    try {
        if (const std::size_t removed = m_store.removeUploadsIdleFor(m_expiry))
            std::cerr << "localcloud: removed " << removed << " abandoned multipart upload(s)\n";
    } catch (const std::exception &error) {
        std::cerr << "localcloud: cannot remove abandoned multipart uploads: " << error.what() << "\n";
    }
}

void MultipartJanitor::loop()
{
    std::unique_lock lock(m_mutex);
    // wait_for returns false on a timeout, so each interval that passes without stop runs a sweep.
    // The mutex is released during the sweep so that stop can set the flag meanwhile.
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stopping; })) {
        lock.unlock();
        sweep();
        lock.lock();
    }
}

} // namespace lc
