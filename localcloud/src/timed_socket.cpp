/*
 * Wraps an already connected Boost.Asio TCP socket so that reads, writes and file sends run on the
 * raw descriptor in non-blocking mode, and every wait for readiness goes through poll() with a
 * bound. Callers pick the bound with expireAt, one absolute deadline for all later operations, or
 * expireAfterEachWait, a fresh window counted from the start of each wait. operationDeadline turns
 * the chosen mode into a time point, and waitFor polls until that point. readSome and writeSome
 * retry their system call after each successful wait; writeAll loops writeSome, and sendFile uses
 * sendfile with a pread-and-writeAll fallback.
 */
#include "timed_socket.h"

#include <boost/asio/error.hpp>

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace lc {

namespace {

// Buffer size for the pread fallback in sendFile, further capped by the bytes still to send.
constexpr std::size_t kFallbackChunk = 1024 * 1024;

// Builds a system-category error code from errno, so it must run right after the failing call and
// before anything else can change errno.
boost::system::error_code lastError()
{
    return {errno, boost::system::system_category()};
}

} // namespace

TimedSocket::TimedSocket(boost::asio::ip::tcp::socket &socket)
    : m_socket(socket)
    , m_fd(socket.native_handle())
{
    // Non-blocking, so every wait goes through poll() with a limit.
    boost::system::error_code ignored;
    m_socket.non_blocking(true, ignored);
}

void TimedSocket::expireAfterEachWait(std::chrono::milliseconds limit)
{
    // The absolute deadline has to be cleared because operationDeadline prefers it over the
    // per-wait limit.
    m_deadline.reset();
    m_eachWait = limit;
}

TimedSocket::Clock::time_point TimedSocket::operationDeadline() const
{
    // A deadline from expireAt wins; otherwise the per-wait limit counts from now, so each waitFor
    // call gets its own full window. With neither set, the wait is unbounded, marked by
    // time_point::max().
    if (m_deadline)
        return *m_deadline;
    if (m_eachWait)
        return Clock::now() + *m_eachWait;
    return Clock::time_point::max();
}

bool TimedSocket::waitFor(short events, boost::system::error_code &ec)
{
    // Computed once per call, so retries after EINTR or after an early poll return share this
    // deadline instead of restarting the window.
    const Clock::time_point deadline = operationDeadline();
    while (true) {
        int timeoutMs = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A remainder that truncates to 0 ms counts as expired, so a sub-millisecond leftover
            // fails with timed_out instead of polling with timeout 0.
            if (left <= 0) {
                ec = boost::asio::error::timed_out;
                return false;
            }
            // Each poll sleeps at most 60 s and the loop recomputes the remainder, which keeps the
            // count within int; for example, 150 s left gives polls of 60, 60 and 30 s.
            timeoutMs = static_cast<int>(std::min<long long>(left, 60'000));
        }
        pollfd entry{m_fd, events, 0};
        // A zero return (this slice timed out) and EINTR both fall through to the loop, which
        // checks the deadline again.
        const int ready = ::poll(&entry, 1, timeoutMs);
        // Any returned event counts as ready, including POLLERR or POLLHUP; the following recv or
        // send then reports the real error.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR) {
            ec = lastError();
            return false;
        }
    }
}

bool TimedSocket::waitReadable(std::chrono::milliseconds limit)
{
    // Ignores the configured limits and uses only `limit`, restarting the full wait after each
    // EINTR.
    pollfd entry{m_fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::size_t TimedSocket::readSome(void *data, std::size_t size, boost::system::error_code &ec)
{
    ec = {};
    while (true) {
        // The read is tried first and the thread only waits on EAGAIN, so data already buffered is
        // returned without a poll.
        const ssize_t got = ::recv(m_fd, data, size, 0);
        if (got > 0)
            return static_cast<std::size_t>(got);
        // Zero bytes from recv means the peer closed its side; eof is the code Beast's readers
        // treat as end of stream.
        if (got == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec = lastError();
            return 0;
        }
        // After readiness the loop retries recv; a timeout or poll error leaves ec set and returns
        // 0.
        if (!waitFor(POLLIN, ec))
            return 0;
    }
}

std::size_t TimedSocket::writeSome(const void *data, std::size_t size, boost::system::error_code &ec)
{
    ec = {};
    while (true) {
        // MSG_NOSIGNAL makes writing to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
        // For an empty buffer, send returns 0 and this reports 0 with no error.
        if (sent >= 0)
            return static_cast<std::size_t>(sent);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec = lastError();
            return 0;
        }
        if (!waitFor(POLLOUT, ec))
            return 0;
    }
}

// Returns false on the first error, timed_out included, without telling how many bytes already
// went out.
bool TimedSocket::writeAll(const void *data, std::size_t size)
{
    const char *next = static_cast<const char *>(data);
    while (size > 0) {
        boost::system::error_code ec;
        const std::size_t sent = writeSome(next, size, ec);
        if (ec)
            return false;
        next += sent;
        size -= sent;
    }
    return true;
}

bool TimedSocket::sendFile(int fileFd, std::uint64_t offset, std::uint64_t length)
{
    off_t position = static_cast<off_t>(offset);
    while (length > 0) {
        // Each sendfile call asks for at most 1 GiB. The kernel advances `position`, so the
        // fallback below resumes exactly where sendfile stopped.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1ull << 30));
        const ssize_t sent = ::sendfile(m_fd, fileFd, &position, want);
        if (sent > 0) {
            length -= static_cast<std::uint64_t>(sent);
            continue;
        }
        if (sent == 0)
            return false; // the file is shorter than promised
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            boost::system::error_code ec;
            if (!waitFor(POLLOUT, ec))
                return false;
            continue;
        }
        // EINVAL and ENOSYS mean the kernel cannot send this file this way; any other errno is
        // treated as a failed connection or file.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        break; // this file cannot be sent by the kernel: copy through user space
    }
    // The buffer is the smaller of 1 MiB and the remaining length, and at least one byte; for
    // example, 300 KiB left gives a 300 KiB buffer.
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kFallbackChunk, std::max<std::uint64_t>(length, 1))));
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
        // pread reads at the explicit position and leaves the file's own offset untouched.
        const ssize_t got = ::pread(fileFd, chunk.data(), want, position);
        if (got < 0 && errno == EINTR)
            continue;
        // A zero read means the file ended before `length` bytes were sent.
        if (got <= 0)
            return false;
        if (!writeAll(chunk.data(), static_cast<std::size_t>(got)))
            return false;
        position += got;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace lc
