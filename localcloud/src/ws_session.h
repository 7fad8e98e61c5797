/*
 * Wraps one accepted server-side WebSocket so that other threads can hand it text to send or ask
 * it to close, while all socket work runs on the session's io_context. send() and close() only
 * post lambdas to that context. There, enqueue, doWrite and startClose keep a queue of outgoing
 * strings with at most one async_write in flight, and begin the closing handshake only once that
 * queue has drained. start() begins a read loop that passes each text message to the WsHandler. A
 * read error ends in finish(), which marks the session closed, shuts the TCP socket and calls
 * onClose once. Every handler captures shared_from_this(), so the session must be owned by a
 * shared_ptr and stays alive while any operation is pending.
 */
#pragma once

#include "router.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <iostream>
#include <memory>
#include <string>

namespace lc {

namespace ws_detail {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
} // namespace ws_detail

// One accepted WebSocket on an io_context of its own, which the connection's thread runs until
// the socket ends. send() and close() may be called from any thread.
class WsSession : public WsConnection, public std::enable_shared_from_this<WsSession>
{
public:
    // Holds a shared reference to the io_context, so send() and close() have somewhere to post for
    // as long as the session lives.
    WsSession(std::shared_ptr<ws_detail::net::io_context> ioc, ws_detail::tcp::socket socket)
        : m_ioc(std::move(ioc))
        , m_ws(std::move(socket))
    {
    }

    // Exposes the raw stream so the caller can run the WebSocket handshake before it calls start()
    // or abandon().
    ws_detail::websocket::stream<ws_detail::tcp::socket> &stream() { return m_ws; }

    void send(std::string text) override
    {
        // This check runs on the caller's thread and only saves a post. A close that happens after
        // it is caught again by enqueue on the io thread.
        if (m_closed)
            return;
        ws_detail::net::post(*m_ioc, [self = shared_from_this(), text = std::move(text)]() mutable {
            self->enqueue(std::move(text));
        });
    }

    // If a write is in flight, the posted lambda only sets m_closeRequested, and doWrite's handler
    // starts the close once the queue is empty. That way messages queued before close() still go
    // out ahead of the close frame.
    void close() override
    {
        if (m_closed)
            return;
        ws_detail::net::post(*m_ioc, [self = shared_from_this()] {
            self->m_closeRequested = true;
            if (!self->m_writing)
                self->startClose();
        });
    }

    // Becomes true only in start(), so a session ended through abandon() never reports open;
    // finish() turns it false for good.
    bool isOpen() const override { return m_open && !m_closed; }

    // After the handshake: reads until the socket ends; queued sends go out from here on.
    void start(std::shared_ptr<WsHandler> handler)
    {
        m_handler = std::move(handler);
        m_open = true;
        m_ws.text(true);
        // Uses Beast's suggested server timeouts. If a timeout fires, the pending read fails,
        // which runs finish().
        m_ws.set_option(ws_detail::websocket::stream_base::timeout::suggested(ws_detail::beast::role_type::server));
        doRead();
    }

    // The handshake failed: the handler still hears that the connection is gone.
    void abandon(std::shared_ptr<WsHandler> handler)
    {
        m_handler = std::move(handler);
        finish();
    }

private:
    void enqueue(std::string text)
    {
        // Refuses new text once the close has begun, so nothing is queued behind the close frame.
        if (m_closed || m_closing)
            return;
        m_queue.push_back(std::move(text));
        if (!m_writing)
            doWrite();
    }

    void doWrite()
    {
        m_writing = true;
        // The buffer points into the front string. Pushing onto the back of a deque keeps
        // references to existing elements valid, so that string stays put until this handler pops
        // it.
        m_ws.async_write(ws_detail::net::buffer(m_queue.front()), [self = shared_from_this()](ws_detail::beast::error_code ec, std::size_t) {
            self->m_queue.pop_front();
            // After a failed write, or once finish() has run, the rest of the queue is dropped.
            // Closing the socket then ends the pending read.
            if (ec || self->m_closed) {
                self->m_queue.clear();
                self->m_writing = false;
                ws_detail::beast::error_code ignored;
                self->m_ws.next_layer().close(ignored); // ends the pending read, which finishes the session
                return;
            }
            if (!self->m_queue.empty() && !self->m_closing) {
                self->doWrite();
                return;
            }
            self->m_writing = false;
            // Only this point and close()'s lambda start the close, and both do so with no write
            // pending.
            if (self->m_closeRequested)
                self->startClose();
        });
    }

    void startClose()
    {
        if (m_closing || m_closed)
            return;
        m_closing = true;
        // On success, Beast completes the pending read with an error, which leads to finish(). On
        // failure, the socket is closed so that the read still ends.
        m_ws.async_close(ws_detail::websocket::close_code::normal, [self = shared_from_this()](ws_detail::beast::error_code ec) {
            if (ec) {
                ws_detail::beast::error_code ignored;
                self->m_ws.next_layer().close(ignored);
            }
        });
    }

    void doRead()
    {
        m_ws.async_read(m_buffer, [self = shared_from_this()](ws_detail::beast::error_code ec, std::size_t) {
            if (ec) {
                self->finish();
                return;
            }
            const bool text = self->m_ws.got_text();
            std::string message = ws_detail::beast::buffers_to_string(self->m_buffer.data());
            // Empties the buffer so the next read starts a fresh message.
            self->m_buffer.consume(self->m_buffer.size());
            // Binary messages are read and discarded. Text is delivered only while a handler is
            // set.
            if (text && self->m_handler) {
                try {
                    // A std::exception from the handler is logged and swallowed, so the read loop
                    // goes on to the next message.
                    self->m_handler->onMessage(message);
                } catch (const std::exception &error) {
                    std::cerr << "localcloud: WebSocket handler failed: " << error.what() << "\n";
                }
            }
            self->doRead();
        });
    }

    void finish()
    {
        // The m_closed guard makes finish() run once, whether it comes from a failed read or from
        // abandon().
        if (m_closed)
            return;
        m_closed = true;
        if (!m_writing)
            m_queue.clear(); // a write in flight still points at its message; its handler clears the rest
        ws_detail::beast::error_code ignored;
        m_ws.next_layer().close(ignored);
        std::shared_ptr<WsHandler> handler = std::move(m_handler); // breaks handler <-> connection cycles
        if (handler) {
            try {
                handler->onClose();
            } catch (const std::exception &error) {
                std::cerr << "localcloud: WebSocket close handler failed: " << error.what() << "\n";
            }
        }
    }

    // The fields from m_buffer down to m_closeRequested are touched only by code that runs on
    // m_ioc. m_open and m_closed are atomic because send(), close() and isOpen() read them from
    // other threads.
    std::shared_ptr<ws_detail::net::io_context> m_ioc;
    ws_detail::websocket::stream<ws_detail::tcp::socket> m_ws;
    ws_detail::beast::flat_buffer m_buffer;
    std::shared_ptr<WsHandler> m_handler;
    std::deque<std::string> m_queue;
    bool m_writing = false;
    bool m_closing = false;
    // Records a close() that arrived while a write was pending, so that doWrite can start the
    // close once the queue is empty.
    bool m_closeRequested = false;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_closed{false};
};

} // namespace lc
