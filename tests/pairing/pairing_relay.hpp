// The pairing side of devrelay as the pairing tests drive it: start answers,
// refused upgrades, and wait socket i (in the order the desktop opened them)
// sent to, closed, dropped and read from.
#pragma once

#include "devrelay.hpp"
#include "pairing_routes.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zuli::test {

class PairingRelay {
 public:
  // Plain HTTP, or TLS with these files.
  explicit PairingRelay(std::optional<devrelay::TlsFiles> tls = std::nullopt);

  std::string base_url() const { return relay_->base_url(); }

  // Answers the next POST /pair/start (a fresh session "s-n"/"k-n" otherwise).
  void push_start_answer(unsigned status, std::string body,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // The next wait socket is refused with this status.
  void refuse_next_wait(unsigned status);
  std::size_t start_count() const { return relay_->pairing().start_requests(); }

  // Waits until at least n wait sockets were opened (or refused).
  bool wait_for_sockets(std::size_t n, std::chrono::milliseconds timeout);
  std::vector<std::string> wait_targets() const;

  // Socket i must be the newest open one.
  bool send(std::size_t i, std::string text);
  bool close(std::size_t i);
  bool drop(std::size_t i);
  // The next frame the desktop sent on socket i.
  std::optional<std::string> next_received(std::size_t i, std::chrono::milliseconds timeout);
  // Waits until socket i is gone.
  bool wait_closed(std::size_t i, std::chrono::milliseconds timeout);

 private:
  std::vector<devrelay::Handshake> waits() const;
  bool act(std::size_t i, devrelay::Step step);

  mutable std::mutex lock_;
  std::set<std::size_t> closed_;             // connection numbers
  std::map<std::size_t, std::size_t> read_;  // frames taken, by connection
  std::unique_ptr<devrelay::DevRelay> relay_;
};

}  // namespace zuli::test
