// A TCP connection, plain or with TLS over it, behind one type. Beast's HTTP
// and WebSocket templates are then compiled once, for AnyStream, instead of
// once for each kind of stream; the kinds' own operations are compiled once,
// in any_stream.cpp, for one type-erased handler.
//
// It is an Asio AsyncReadStream and AsyncWriteStream, and the next layer of a
// Beast WebSocket stream: the WebSocket's close handshake ends the connection
// as it would the stream inside (a TLS close_notify first, then the TCP
// shutdown), and the WebSocket's timeouts close the TCP connection.
//
// As the stream inside, it allows one read and one write at a time. Handlers
// keep their executor, allocator and cancellation slot.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "common/error.h"

namespace common {

class AnyStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using Signature = void(boost::system::error_code, std::size_t);
    using Handler = boost::asio::any_completion_handler<Signature>;
    using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    // A plain TCP connection over socket (connected, or to be connected
    // through Socket()).
    static AnyStream Plain(boost::asio::ip::tcp::socket socket);
    // TLS over socket with the context, which must outlive the stream.
    static AnyStream TLS(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);

    AnyStream(AnyStream&&) noexcept = default;
    AnyStream& operator=(AnyStream&&) noexcept = default;
    ~AnyStream() = default;

    executor_type get_executor() { return Socket().get_executor(); }

    // The TCP connection at the bottom: connecting, its time limits,
    // closing it.
    boost::beast::tcp_stream& Socket() { return impl_->Socket(); }
    bool IsTLS() const { return impl_->IsTLS(); }

    // Names host as the server the client expects (SNI); TLS only.
    Status SetServerName(const std::string& host) { return impl_->SetServerName(host); }

    // The TLS handshake in the given role; on a plain connection the handler
    // gets success (posted).
    template <class Token>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this, type](auto handler) {
                auto executor = executorOf(handler);
                impl_->Handshake(type, std::move(executor), DoneHandler(std::move(handler)));
            },
            token);
    }

    // The TLS close_notify exchange; on a plain connection the handler gets
    // success (posted) and the connection is left as it is.
    template <class Token>
    auto async_shutdown(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) {
                auto executor = executorOf(handler);
                impl_->Shutdown(std::move(executor), DoneHandler(std::move(handler)));
            },
            token);
    }

    template <class MutableBufferSequence, class Token>
    auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, Signature>(
            [this](auto handler, const MutableBufferSequence& buffers) {
                auto executor = executorOf(handler);
                impl_->ReadSome(gather(impl_->readBuffers_, buffers), std::move(executor), Handler(std::move(handler)));
            },
            token, buffers);
    }

    template <class ConstBufferSequence, class Token>
    auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, Signature>(
            [this](auto handler, const ConstBufferSequence& buffers) {
                auto executor = executorOf(handler);
                impl_->WriteSome(gather(impl_->writeBuffers_, buffers), std::move(executor),
                                 Handler(std::move(handler)));
            },
            token, buffers);
    }

    // What a Beast WebSocket stream does at the end of its close handshake.
    template <class TeardownHandler>
    friend void async_teardown(boost::beast::role_type role, AnyStream& stream, TeardownHandler&& handler) {
        auto executor = stream.executorOf(handler);
        stream.impl_->Teardown(role, std::move(executor), DoneHandler(std::forward<TeardownHandler>(handler)));
    }
    // What a Beast WebSocket stream does when it times out or gives up.
    friend void beast_close_socket(AnyStream& stream) { boost::beast::close_socket(stream.Socket()); }

    // One kind of stream; any_stream.cpp has the two. Each operation runs
    // its handler on the executor given with it, the handler's own: Asio
    // 1.81 cannot post a type-erased handler to its type-erased executor,
    // as the streams may, so the executor travels apart.
    class Impl {
    public:
        virtual ~Impl() = default;
        virtual boost::beast::tcp_stream& Socket() = 0;
        virtual bool IsTLS() const = 0;
        virtual Status SetServerName(const std::string& host) = 0;
        virtual void Handshake(boost::asio::ssl::stream_base::handshake_type type, executor_type executor,
                               DoneHandler handler) = 0;
        virtual void Shutdown(executor_type executor, DoneHandler handler) = 0;
        virtual void ReadSome(std::span<const boost::asio::mutable_buffer> buffers, executor_type executor,
                              Handler handler) = 0;
        virtual void WriteSome(std::span<const boost::asio::const_buffer> buffers, executor_type executor,
                               Handler handler) = 0;
        virtual void Teardown(boost::beast::role_type role, executor_type executor, DoneHandler handler) = 0;

    private:
        friend class AnyStream;
        // The buffers of the read and of the write in progress: the stream
        // inside keeps a view of them until the operation ends. A socket
        // takes at most 64 buffers at a time.
        static constexpr std::size_t kMaxBuffers = 64;
        std::array<boost::asio::mutable_buffer, kMaxBuffers> readBuffers_;
        std::array<boost::asio::const_buffer, kMaxBuffers> writeBuffers_;
    };

private:
    explicit AnyStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

    template <class CompletionHandler>
    executor_type executorOf(const CompletionHandler& handler) {
        return boost::asio::get_associated_executor(handler, get_executor());
    }

    // The first buffers of a sequence, as many as fit; a partial read or
    // write is what async_read_some and async_write_some may do.
    template <class Buffer, class Sequence>
    static std::span<const Buffer> gather(std::array<Buffer, Impl::kMaxBuffers>& into, const Sequence& buffers) {
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers), end = boost::asio::buffer_sequence_end(buffers);
             it != end && count < into.size(); ++it) {
            into[count++] = Buffer(*it);
        }
        return {into.data(), count};
    }

    std::unique_ptr<Impl> impl_;
};

}  // namespace common
