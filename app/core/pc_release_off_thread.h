#pragma once

#include <QtConcurrent>

#include <utility>

// Drops the last reference to `value` on a worker thread. Freeing a list of tens of thousands of
// items (hundreds of thousands of strings) takes the UI thread tens of milliseconds. Only for
// values whose destruction touches nothing tied to a thread (plain data, implicitly shared Qt
// containers and strings), never QObjects or pixmaps.
// `afterwards` runs on that worker once the value is gone (e.g. to hand the freed memory back).
template <typename T, typename Afterwards> void pcReleaseOffThread(T value, Afterwards afterwards)
{
    (void)QtConcurrent::run([held = std::move(value), afterwards = std::move(afterwards)]() mutable {
        { T dropped = std::move(held); }
        afterwards();
    });
}

template <typename T> void pcReleaseOffThread(T value)
{
    pcReleaseOffThread(std::move(value), [] {});
}
