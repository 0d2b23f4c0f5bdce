// A TCP connection, plain or under TLS, behind one type. Beast's HTTP and
// WebSocket templates over it are instantiated once per user, not once per
// transport, and the TLS layer's own operations are compiled once, in
// byte_stream.cpp.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace zuli {

// Up to eight buffers of a buffer sequence. A read or write of "some" bytes
// may use fewer buffers than it is given, so the rest are left out.
template <typename Buffer>
struct BufferList {
  using value_type = Buffer;
  using const_iterator = const Buffer*;
  std::array<Buffer, 8> items{};
  std::size_t count = 0;
  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }
};

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using SomeHandler =
      boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  // A plain connection.
  explicit ByteStream(boost::beast::tcp_stream tcp);
  // A connection under TLS with `tls`, which must outlive the stream; the TLS
  // handshake is still to do.
  ByteStream(boost::beast::tcp_stream tcp, boost::asio::ssl::context& tls);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  executor_type get_executor() noexcept;
  // The TCP stream under everything: its deadlines and its socket.
  boost::beast::tcp_stream& next_layer() noexcept;
  bool tls() const noexcept;

  // Client side under TLS: names the server (unless `host` is an IP address)
  // and checks the peer's certificate chain and name against `host`. False
  // when the name cannot be set. Does nothing on a plain connection.
  bool expect_server(const std::string& host);

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& list) {
          executor_type ex = completion_executor(handler);
          start_read(gather<boost::asio::mutable_buffer>(list), std::move(ex),
                     SomeHandler(std::move(handler)));
        },
        token, buffers);
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& list) {
          executor_type ex = completion_executor(handler);
          start_write(gather<boost::asio::const_buffer>(list), std::move(ex),
                      SomeHandler(std::move(handler)));
        },
        token, buffers);
  }

  // The TLS handshake; on a plain connection it completes at once, with no error.
  template <typename Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler, boost::asio::ssl::stream_base::handshake_type side) {
          executor_type ex = completion_executor(handler);
          start_handshake(side, std::move(ex), DoneHandler(std::move(handler)));
        },
        token, type);
  }

  // The end of the connection as a WebSocket closes it (a TLS close_notify
  // first when under TLS); used by Beast through `async_teardown` below.
  void start_teardown(boost::beast::role_type role, executor_type ex, DoneHandler handler);
  void teardown(boost::beast::role_type role, boost::system::error_code& ec);

  // Where a handler wants to run. Type erasure hides it from Beast's layers,
  // which need an I/O executor there, so it is taken before and bound again.
  template <typename Handler>
  executor_type completion_executor(const Handler& handler) {
    return boost::asio::get_associated_executor(handler, get_executor());
  }

 private:
  template <typename Buffer, typename Buffers>
  static BufferList<Buffer> gather(const Buffers& buffers) {
    BufferList<Buffer> list;
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (; it != end && list.count < list.items.size(); ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) list.items[list.count++] = buffer;
    }
    return list;
  }

  void start_read(BufferList<boost::asio::mutable_buffer> buffers, executor_type ex,
                  SomeHandler handler);
  void start_write(BufferList<boost::asio::const_buffer> buffers, executor_type ex,
                   SomeHandler handler);
  void start_handshake(boost::asio::ssl::stream_base::handshake_type type, executor_type ex,
                       DoneHandler handler);

  struct Layers;
  std::unique_ptr<Layers> layers_;
};

// Found by Beast's WebSocket stream through argument-dependent lookup.
inline void teardown(boost::beast::role_type role, ByteStream& stream,
                     boost::system::error_code& ec) {
  stream.teardown(role, ec);
}

template <typename Handler>
void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
  ByteStream::executor_type ex = stream.completion_executor(handler);
  stream.start_teardown(role, std::move(ex),
                        ByteStream::DoneHandler(std::forward<Handler>(handler)));
}

}  // namespace zuli
