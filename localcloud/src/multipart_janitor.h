#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lc {

class ObjectStore;

// Removes abandoned multipart uploads: once when started, then every `interval`, as an object
// store's lifecycle rule would.
class MultipartJanitor
{
public:
    MultipartJanitor(ObjectStore &store, std::chrono::seconds expiry,
                     std::chrono::seconds interval = std::chrono::hours(1));
    ~MultipartJanitor();
    MultipartJanitor(const MultipartJanitor &) = delete;
    MultipartJanitor &operator=(const MultipartJanitor &) = delete;

    void start(); // sweeps once now, then on its own thread
    void stop();

private:
    void sweep();
    void loop();

    ObjectStore &m_store;
    std::chrono::seconds m_expiry;
    std::chrono::seconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace lc
