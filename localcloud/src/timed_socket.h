#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lc {

// A connected socket for one blocking connection thread in which every wait has a limit, so a
// client that sends half a header, stalls an upload or stops reading cannot hold the thread.
// It is a Beast SyncReadStream/SyncWriteStream: http::read and http::write work on it.
class TimedSocket
{
public:
    using Clock = std::chrono::steady_clock;

    explicit TimedSocket(boost::asio::ip::tcp::socket &socket);

    // Every following operation fails with `timed_out` once `deadline` has passed.
    void expireAt(Clock::time_point deadline) { m_deadline = deadline; }
    // Every following operation may wait at most `limit` for progress (each read or write anew).
    void expireAfterEachWait(std::chrono::milliseconds limit);

    // Waits until bytes (or the end) can be read; false after `limit`.
    bool waitReadable(std::chrono::milliseconds limit);

    std::size_t readSome(void *data, std::size_t size, boost::system::error_code &ec);
    std::size_t writeSome(const void *data, std::size_t size, boost::system::error_code &ec);
    bool writeAll(const void *data, std::size_t size);
    // Sends `length` bytes of `fileFd` from `offset` (sendfile, else reads of 1 MiB); false when
    // the connection failed or the file ended early.
    bool sendFile(int fileFd, std::uint64_t offset, std::uint64_t length);

    int nativeHandle() const { return m_fd; }
    boost::asio::ip::tcp::socket &socket() { return m_socket; }

    // Beast stream requirements.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers &buffers, boost::system::error_code &ec)
    {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::mutable_buffer buffer = *it;
            if (buffer.size() > 0)
                return readSome(buffer.data(), buffer.size(), ec);
        }
        ec = {};
        return 0;
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers &buffers)
    {
        boost::system::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers &buffers, boost::system::error_code &ec)
    {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::const_buffer buffer = *it;
            if (buffer.size() > 0)
                return writeSome(buffer.data(), buffer.size(), ec);
        }
        ec = {};
        return 0;
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers &buffers)
    {
        boost::system::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

private:
    // Waits for `events` until the current limit; sets `timed_out` when it passes.
    bool waitFor(short events, boost::system::error_code &ec);
    Clock::time_point operationDeadline() const;

    boost::asio::ip::tcp::socket &m_socket;
    int m_fd;
    std::optional<Clock::time_point> m_deadline;
    std::optional<std::chrono::milliseconds> m_eachWait;
};

} // namespace lc
