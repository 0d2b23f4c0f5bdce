// A scripted stand-in for the relay's pairing endpoints on 127.0.0.1:
// POST /pair/start answers what the test set, and /pair/wait/... accepts (or
// refuses) WebSocket upgrades whose sockets the test then drives: frames to
// the desktop, a close frame or a dropped connection, and the frames the
// desktop sent.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuli::test {

class PairingRelay {
 public:
  struct StartAnswer {
    unsigned status = 200;
    std::string body;
  };

  PairingRelay();
  ~PairingRelay();
  PairingRelay(const PairingRelay&) = delete;
  PairingRelay& operator=(const PairingRelay&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:{port}"

  void set_start_answer(StartAnswer answer);
  // A status other than 0 refuses every upgrade with it.
  void set_wait_refusal(unsigned status);
  int start_count() const;

  // Waits until at least n wait sockets were accepted (or refused).
  bool wait_for_sockets(std::size_t n, std::chrono::milliseconds timeout);
  // The request targets of the wait sockets, in order ("/pair/wait/s1?k=x").
  std::vector<std::string> wait_targets() const;

  // Drive socket i.
  void send(std::size_t i, std::string text);
  void close(std::size_t i);  // a close frame
  void drop(std::size_t i);   // the TCP connection dropped
  // The next frame the desktop sent on socket i.
  std::optional<std::string> next_received(std::size_t i, std::chrono::milliseconds timeout);
  // Waits until the desktop's side of socket i is gone.
  bool wait_closed(std::size_t i, std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuli::test
