// The relay link's WebSocket client behind a plain interface, so that Beast
// stays inside relay_socket.cpp. Internal to the connection module.
#pragma once

#include "util/channel.hpp"
#include "util/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zuli::detail {

// The classes of WebSocket client errors the link tells apart in its log.
enum class RelayErrorKind { Closed, Io, Tls, Protocol, Url, Http, Other };
std::string_view relay_error_kind_word(RelayErrorKind kind);  // "closed", "io", ...

// One thing the socket yielded.
struct SocketEvent {
  enum class Kind {
    Text,     // a text message
    Binary,   // a binary message (ignored by the link)
    Control,  // a ping or pong arrived (answered by the client itself)
    Close,  // the relay's close frame, as soon as it is parsed; `code` absent when it carried none
    End,    // the stream ended without a close frame
    Error,  // reading failed
  };
  Kind kind = Kind::Text;
  std::string text;
  std::optional<std::uint16_t> code;
  RelayErrorKind error = RelayErrorKind::Other;
};

// The relay's close frame, once it has arrived.
struct PeerClose {
  std::optional<std::uint16_t> code;  // absent when the frame carried none
};

struct ConnectError {
  RelayErrorKind kind = RelayErrorKind::Other;
};

class RelaySocket {
 public:
  virtual ~RelaySocket() = default;
  // Reads until the connection ends, handing every frame to `out`; the last
  // event is Close, End or Error. Runs beside write_text on the same executor.
  virtual Task<void> read_loop(Sender<SocketEvent> out) = 0;
  // Sends one text frame at once; false when the connection failed.
  virtual Task<bool> write_text(std::string text) = 0;
  // The relay's close frame when one has arrived, even while the read that
  // took it is still answering it or has failed since.
  virtual std::optional<PeerClose> peer_close() const = 0;
  // Closes the transport at once, closing handshake or not: pending reads and
  // writes complete with an error.
  virtual void drop() = 0;
};

// Opens "ws://" or "wss://" addresses: name lookup, TCP, TLS (peer chain and
// host name checked against the system trust store, which SSL_CERT_FILE
// extends) and the WebSocket handshake. The handshake carries only the
// standard headers. No deadline of its own: the caller races it against one,
// and a cancellation ends it at whichever step it has reached. `lookup_hook`,
// when set, is awaited as the name lookup begins (see RelayLookupHook).
Task<std::expected<std::unique_ptr<RelaySocket>, ConnectError>> connect_relay_socket(
    std::string url, std::size_t max_message_bytes,
    const std::function<Task<void>()>& lookup_hook = {});

}  // namespace zuli::detail
