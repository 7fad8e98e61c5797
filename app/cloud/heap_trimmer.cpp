/*
 * Counts freed bytes and decides when a trim may start, allowing only one trim at a time; trimNow
 * does the actual release.
 */
#include "cloud/heap_trimmer.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

HeapTrimmer::HeapTrimmer(qint64 bytesPerTrim)
    : m_bytesPerTrim(std::max<qint64>(bytesPerTrim, 1))
{
}

void HeapTrimmer::setBytesPerTrim(qint64 bytes)
{
    m_bytesPerTrim = std::max<qint64>(bytes, 1);
}

bool HeapTrimmer::noteFreed(qint64 bytes)
{
    if (bytes > 0)
        m_pending += bytes;
    return _startIfDue(m_bytesPerTrim);
}

bool HeapTrimmer::noteIdle()
{
    return _startIfDue(1);
}

bool HeapTrimmer::trimFinished()
{
    m_trimming = false;
    return _startIfDue(m_bytesPerTrim);
}

// With bytesPerTrim 100: noteFreed(60) answers false, then noteFreed(50) brings the count to 110,
// answers true and zeroes it. noteIdle uses a batch of 1, so any pending byte triggers a trim.
bool HeapTrimmer::_startIfDue(qint64 batch)
{
    if (m_trimming || m_pending < batch)
        return false;
    m_trimming = true;
    m_pending = 0;
    return true;
}

void HeapTrimmer::trimNow()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
