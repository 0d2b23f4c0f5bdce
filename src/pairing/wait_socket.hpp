// The pairing wait socket: a WebSocket client (ws:// or wss://, the TLS peer
// and host name checked against the system trust store) that reads text
// frames and writes text frames. Beast stays inside wait_socket.cpp.
#pragma once

#include "util/runtime.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace zuli::detail {

class WaitSocket {
 public:
  virtual ~WaitSocket() = default;
  // The next text frame; none once the stream has ended (a close frame, the
  // end of the stream or a read error). Binary frames are skipped.
  virtual Task<std::optional<std::string>> read_text() = 0;
  // Sends one text frame; false when the send failed.
  virtual Task<bool> write_text(std::string text) = 0;
  // Drops the connection at once; a pending read ends with none.
  virtual void close() = 0;
};

// Opens the socket on the calling task's executor. The error text is
// "HTTP {status}" when the server refused the upgrade, else the client's text.
Task<std::expected<std::unique_ptr<WaitSocket>, std::string>> open_wait_socket(std::string url);

}  // namespace zuli::detail
