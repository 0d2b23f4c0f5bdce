// devrelay: a loopback relay for tests and local runs. It listens on
// 127.0.0.1 (plain or TLS), answers WebSocket upgrades on "/ws" and runs a
// script per connection (welcome, send frames, pings, close with a code, drop
// the TCP connection, stay silent, hang the handshake, refuse the upgrade),
// recording every handshake and every frame it receives. It can also act as
// the phone: send any text to the desktop's newest connection.
//
// In-process use (GoogleTest):
//   auto relay = DevRelay::start({}).value();
//   relay->push_script({.steps = {Step::wait_frames(1), Step::welcome("u1")}});
//   ... relay->wait_for_frames(1, 2s); relay->frames()[0].text ...
#pragma once

#include "json/value.hpp"
#include "timings_route.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuli::devrelay {

// Their Beast templates stay with the code that serves them: include
// "pairing_routes.hpp" or "improve_route.hpp" to script these routes.
class PairingRoutes;
class ImproveRoute;

struct Step {
  enum class Kind {
    WaitFrames,  // until this connection has received `frames` frames in all
    Welcome,     // {"type":"welcome","role":"desktop","user_id":text}
    Send,        // one text frame
    Ping,
    Close,  // a close frame with `code`
    // A close frame with `code`, then the TCP connection held open: nothing
    // more is read, answered or closed.
    CloseAndHold,
    Drop,   // close the TCP connection without a close frame
    Pause,  // wait `duration`
  };
  Kind kind = Kind::Send;
  std::string text;
  std::uint16_t code = 1000;
  std::size_t frames = 0;
  std::chrono::milliseconds duration{0};

  static Step of(Kind kind) {
    Step step;
    step.kind = kind;
    return step;
  }
  static Step wait_frames(std::size_t count) {
    Step step = of(Kind::WaitFrames);
    step.frames = count;
    return step;
  }
  static Step welcome(std::string user_id) {
    Step step = of(Kind::Welcome);
    step.text = std::move(user_id);
    return step;
  }
  static Step send(std::string text) {
    Step step = of(Kind::Send);
    step.text = std::move(text);
    return step;
  }
  static Step ping() { return of(Kind::Ping); }
  static Step close(std::uint16_t code) {
    Step step = of(Kind::Close);
    step.code = code;
    return step;
  }
  static Step close_and_hold(std::uint16_t code) {
    Step step = of(Kind::CloseAndHold);
    step.code = code;
    return step;
  }
  static Step drop() { return of(Kind::Drop); }
  static Step pause(std::chrono::milliseconds duration) {
    Step step = of(Kind::Pause);
    step.duration = duration;
    return step;
  }
};

// What one connection does. After its steps the connection stays open and
// silent, reading and recording, until the peer goes or a phone step ends it.
struct Script {
  std::optional<unsigned> refuse_status;  // answer the upgrade with this HTTP status
  bool hang_handshake = false;            // accept TCP, then never answer anything
  bool deaf = false;  // after the upgrade, never read: the peer's writes back up
  std::vector<Step> steps;
  bool queued = false;  // taken from the pushed scripts (a /pair/start request gives it back)

  static Script of(std::vector<Step> steps) {
    Script script;
    script.steps = std::move(steps);
    return script;
  }
  static Script refusing(unsigned status) {
    Script script;
    script.refuse_status = status;
    return script;
  }
  static Script hanging() {
    Script script;
    script.hang_handshake = true;
    return script;
  }
  // Waits for the hello, then welcomes.
  static Script welcoming(std::string user_id = "user-1") {
    Script script;
    script.steps = {Step::wait_frames(1), Step::welcome(std::move(user_id))};
    return script;
  }
};

struct TlsFiles {
  std::string cert_pem_path;
  std::string key_pem_path;
};

struct Options {
  std::uint16_t port = 0;  // 0: any free port
  std::optional<TlsFiles> tls;
  Script default_script = Script::welcoming();  // when no pushed script is left
  // Called on the relay's thread with one JSON object per happening
  // ("connection", "handshake", "accepted", "frame", "closed"). "accepted"
  // comes once a WebSocket upgrade is answered and the connection takes steps.
  std::function<void(const json::Value&)> on_event;
};

struct Handshake {
  std::size_t conn = 0;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received

  const std::string* header(std::string_view name) const;  // case-insensitive
};

struct Frame {
  std::size_t conn = 0;
  std::string text;
  bool binary = false;
};

class DevRelay {
 public:
  static std::expected<std::unique_ptr<DevRelay>, std::string> start(Options options);
  ~DevRelay();
  DevRelay(const DevRelay&) = delete;
  DevRelay& operator=(const DevRelay&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" or "https://127.0.0.1:{port}": a relay base address.
  std::string base_url() const;

  // Scripts are used one per connection, in order; then the default script.
  void push_script(Script script);

  std::size_t connections() const;  // TCP connections accepted so far
  std::size_t open_connections() const;
  std::vector<Handshake> handshakes() const;
  std::size_t pongs() const;  // pong frames received so far, on every connection
  std::vector<Frame> frames() const;
  std::vector<Frame> frames_of(std::size_t conn) const;

  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until no WebSocket connection is open.
  bool wait_for_no_open(std::chrono::milliseconds timeout) const;

  // The phone's side: runs a step on the newest open WebSocket connection.
  // False when none is open.
  bool act(Step step);
  bool send(std::string text) { return act(Step::send(std::move(text))); }
  // The same on connection `conn` (a number of the relay's events); false when
  // that connection is not open.
  bool act_on(std::size_t conn, Step step);

  // POST /pair/start answers; "/pair/wait/..." upgrades run the next script.
  PairingRoutes& pairing();
  // GET and PUT /improve: scripted replies, else a relay that keeps the choice.
  ImproveRoute& improve();
  // GET /debug/timings: scripted replies, else 404.
  TimingsRoute& timings();

  struct Impl;

 private:
  explicit DevRelay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The JSON forms used by the stand-alone program's control channel:
// {"wait_frames":1}, {"welcome":"u1"}, {"send":"text"}, {"ping":true},
// {"close":4401}, {"close_and_hold":4410}, {"drop":true}, {"pause_ms":100};
// a script is {"refuse":403} or {"hang":true} or {"steps":[...]}, with
// "deaf":true beside the steps for a relay that never reads.
std::expected<Step, std::string> parse_step(const json::Value& value);
std::expected<Script, std::string> parse_script(const json::Value& value);

}  // namespace zuli::devrelay
