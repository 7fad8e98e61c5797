#pragma once

#include <QtGlobal>

// Hands memory the program freed back to the system, paced by how much was freed. Large buffers
// made on one thread and freed on another (decoded thumbnails) end up as free space inside the
// allocator's per-thread arenas, which it does not return on its own; a trim every `bytesPerTrim`
// freed bytes (and whatever is left when the owner goes idle) gives it back without changing how the rest of the program allocates. The pacing is
// plain bookkeeping: the owner runs trimNow() (off the UI thread) whenever noteFreed(), noteIdle()
// or trimFinished() answers true, and at most one trim runs at a time.
class HeapTrimmer
{
public:
    explicit HeapTrimmer(qint64 bytesPerTrim);

    // Notes `bytes` freed; true when the owner should start a trim now.
    bool noteFreed(qint64 bytes);
    // The owner has nothing more to free for now; true when anything freed since the last trim
    // should go back now rather than wait for a full batch.
    bool noteIdle();
    // The running trim ended; true when enough was freed meanwhile for the next one to start now.
    bool trimFinished();

    bool isTrimming() const { return m_trimming; }
    qint64 pendingBytes() const { return m_pending; }
    qint64 bytesPerTrim() const { return m_bytesPerTrim; }
    void setBytesPerTrim(qint64 bytes);

    // Returns the free space of every allocator arena to the system (glibc); nothing elsewhere.
    static void trimNow();

private:
    bool _startIfDue(qint64 batch);

    qint64 m_bytesPerTrim;
    qint64 m_pending = 0;
    bool m_trimming = false;
};
