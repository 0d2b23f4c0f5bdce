/*
 * Wraps a devrelay test server for the pairing tests. The constructor starts it with a silent
 * default script and records, under lock_, the connection number of each "closed" event. Wait
 * sockets are the recorded handshakes whose target the pairing routes call a wait, numbered by
 * their order in the relay's list. send, close and drop go through act, which retries until
 * exactly i+1 wait sockets exist. next_received keeps a per-connection count of frames already
 * handed out, so each call returns the following frame. Every waiting method polls against a
 * timeout rather than blocking.
 */
#include "pairing_relay.hpp"

#include "support/hang_bound.hpp"

namespace zuli::test {
namespace {

// Puts the timeout first for this file's callers and forwards to eventually, which takes the
// predicate first.
template <typename Pred>
bool poll(std::chrono::milliseconds timeout, Pred pred) {
  return test_support::eventually(pred, timeout);
}

}  // namespace

PairingRelay::PairingRelay(std::optional<devrelay::TlsFiles> tls) {
  devrelay::Options options;
  options.tls = std::move(tls);
  options.default_script = devrelay::Script{};  // wait sockets stay silent unless told
  // Keeps only events whose kind is "closed" and that carry a connection number, and ignores every
  // other event. closed_ is guarded by lock_ because wait_closed reads it under the same lock.
  options.on_event = [this](const json::Value& event) {
    const auto* kind = event.find("event");
    const auto* conn = event.find("conn");
    if (kind && conn && kind->as_string() == "closed") {
      std::lock_guard guard(lock_);
      closed_.insert(conn->as_u64());
    }
  };
  // value() throws when start produced no relay, so a relay that cannot start fails the fixture
  // during construction.
  relay_ = devrelay::DevRelay::start(std::move(options)).value();
}

void PairingRelay::push_start_answer(unsigned status, std::string body,
                                     std::chrono::milliseconds delay) {
  devrelay::StartAnswer answer;
  answer.delay = delay;
  answer.status = status;
  answer.body = std::move(body);
  relay_->pairing().push_start_answer(std::move(answer));
}

void PairingRelay::refuse_next_wait(unsigned status) {
  relay_->push_script(devrelay::Script::refusing(status));
}

// Keeps the relay's handshake order, so index i always means the i-th wait socket the desktop
// opened, whatever other routes were hit in between.
std::vector<devrelay::Handshake> PairingRelay::waits() const {
  std::vector<devrelay::Handshake> out;
  for (auto& handshake : relay_->handshakes())
    if (devrelay::PairingRoutes::is_wait(handshake.target)) out.push_back(std::move(handshake));
  return out;
}

// Returns false if fewer than n wait handshakes are recorded before the timeout.
bool PairingRelay::wait_for_sockets(std::size_t n, std::chrono::milliseconds timeout) {
  return poll(timeout, [&] { return waits().size() >= n; });
}

std::vector<std::string> PairingRelay::wait_targets() const {
  std::vector<std::string> out;
  for (const auto& handshake : waits()) out.push_back(handshake.target);
  return out;
}

// The size check means i must name the newest wait socket. For example, with sockets 0 and 1
// recorded, act(0, ...) never succeeds and returns false after 5 s.
bool PairingRelay::act(std::size_t i, devrelay::Step step) {
  // The handshake is recorded before the upgrade completes: retry until open.
  return poll(std::chrono::seconds(5),
              [&] { return waits().size() == i + 1 && relay_->act(step); });
}

bool PairingRelay::send(std::size_t i, std::string text) {
  return act(i, devrelay::Step::send(std::move(text)));
}
bool PairingRelay::close(std::size_t i) {
  // 1000 is the WebSocket normal-closure code.
  return act(i, devrelay::Step::close(1000));
}
bool PairingRelay::drop(std::size_t i) {
  return act(i, devrelay::Step::drop());
}

// read_[conn] counts the frames already returned and starts at zero on first use. If the desktop
// sent "a" then "b", the first call returns "a", the second "b", and the third polls and returns
// nullopt at the timeout.
std::optional<std::string> PairingRelay::next_received(std::size_t i,
                                                       std::chrono::milliseconds timeout) {
  std::optional<std::string> out;
  poll(timeout, [&] {
    const auto all = waits();
    if (i >= all.size()) return false;
    const std::size_t conn = all[i].conn;
    const auto frames = relay_->frames_of(conn);
    // frames_of is read before taking the lock, because only read_ is shared with other callers.
    std::lock_guard guard(lock_);
    std::size_t& taken = read_[conn];
    if (taken >= frames.size()) return false;
    out = frames[taken++].text;
    return true;
  });
  return out;
}

// Succeeds once a closed event was recorded for socket i's connection. Returns false if that
// socket never appeared or did not close within the timeout.
bool PairingRelay::wait_closed(std::size_t i, std::chrono::milliseconds timeout) {
  return poll(timeout, [&] {
    const auto all = waits();
    if (i >= all.size()) return false;
    std::lock_guard guard(lock_);
    return closed_.contains(all[i].conn);
  });
}

}  // namespace zuli::test
