/*
 * Implements ByteStream as a variant holding either a bare TCP stream or a TLS stream over one,
 * kept behind a pointer. Each operation dispatches with std::visit to whichever layer is present.
 * The header's templates type-erase the handler and record its executor first. The start_
 * functions here bind the erased handler back to that executor before passing it to Asio or Beast.
 */
#include "util/byte_stream.hpp"

#include <openssl/ssl.h>

#include <boost/asio/append.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <variant>

namespace zuli {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

using TlsLayer = beast::ssl_stream<beast::tcp_stream>;

// Beast posts some completions through the handler's own executor, which
// must then be an I/O executor; a type-erased handler's is not, so the
// handler is bound again to the executor it had before it was erased.
template <typename Handler>
auto on_own(ByteStream::executor_type ex, Handler handler) {
  return asio::bind_executor(std::move(ex), std::move(handler));
}

}  // namespace

struct ByteStream::Layers {
  // Index 0 is plain and index 1 is TLS; tls() and the constructors depend on this order.
  std::variant<beast::tcp_stream, TlsLayer> stream;
};

ByteStream::ByteStream(beast::tcp_stream tcp)
    : layers_(new Layers{
          std::variant<beast::tcp_stream, TlsLayer>(std::in_place_index<0>, std::move(tcp))}) {}

ByteStream::ByteStream(beast::tcp_stream tcp, asio::ssl::context& tls)
    : layers_(new Layers{std::variant<beast::tcp_stream, TlsLayer>(std::in_place_index<1>,
                                                                   std::move(tcp), tls)}) {}

// Defaulted in this file, where Layers is a complete type, as unique_ptr needs for moving and
// destroying it.
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

ByteStream::executor_type ByteStream::get_executor() noexcept {
  return next_layer().get_executor();
}

beast::tcp_stream& ByteStream::next_layer() noexcept {
  // get_lowest_layer returns the stream itself when plain and the tcp_stream under the TLS layer
  // otherwise, so deadlines and the socket are reached the same way.
  return std::visit(
      [](auto& stream) -> beast::tcp_stream& { return beast::get_lowest_layer(stream); },
      layers_->stream);
}

bool ByteStream::tls() const noexcept {
  return layers_->stream.index() == 1;
}

bool ByteStream::expect_server(const std::string& host) {
  auto* layer = std::get_if<TlsLayer>(&layers_->stream);
  if (!layer) return true;
  error_code address_ec;
  asio::ip::make_address(host, address_ec);
  // A host that parses as an IP address skips setting the server name. Only a failed name-setting
  // call on a host name returns false. Certificate name checking is installed in both cases.
  if (address_ec && !SSL_set_tlsext_host_name(layer->native_handle(), host.c_str())) return false;
  layer->set_verify_callback(asio::ssl::host_name_verification(host));
  return true;
}

void ByteStream::start_read(BufferList<asio::mutable_buffer> buffers, executor_type ex,
                            SomeHandler handler) {
  std::visit(
      [&](auto& stream) {
        stream.async_read_some(buffers, on_own(std::move(ex), std::move(handler)));
      },
      layers_->stream);
}

void ByteStream::start_write(BufferList<asio::const_buffer> buffers, executor_type ex,
                             SomeHandler handler) {
  std::visit(
      [&](auto& stream) {
        stream.async_write_some(buffers, on_own(std::move(ex), std::move(handler)));
      },
      layers_->stream);
}

void ByteStream::start_handshake(asio::ssl::stream_base::handshake_type type, executor_type ex,
                                 DoneHandler handler) {
  if (auto* layer = std::get_if<TlsLayer>(&layers_->stream)) {
    layer->async_handshake(type, on_own(std::move(ex), std::move(handler)));
    return;
  }
  // On a plain stream the handler is posted with no error rather than called inline, so completion
  // never runs inside the initiating call.
  asio::post(ex, asio::append(std::move(handler), error_code{}));
}

void ByteStream::start_teardown(beast::role_type role, executor_type ex, DoneHandler handler) {
  using beast::websocket::async_teardown;
  std::visit(
      [&](auto& stream) {
        // Beast's teardown chooses the plain or TLS overload from the visited stream type, so both
        // transports share one entry point.
        async_teardown(role, stream, on_own(std::move(ex), std::move(handler)));
      },
      layers_->stream);
}

void ByteStream::teardown(beast::role_type role, error_code& ec) {
  using beast::websocket::teardown;
  std::visit([&](auto& stream) { teardown(role, stream, ec); }, layers_->stream);
}

}  // namespace zuli
