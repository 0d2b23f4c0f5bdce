// A phone of devrelay's own for local runs (devrelay --phone): it asks to pair
// on the desktop's pairing socket, is paired when the user allows it, then
// welcomes the desktop's relay link and dictates a short sentence every few
// seconds. It sees the relay's events and acts through two callbacks.
#pragma once

#include "json/value.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zuli::devrelay {

class DemoPhone {
 public:
  // Each addresses one WebSocket connection by the number the relay's events
  // give it; false when that connection is not open.
  struct Actions {
    // A text frame.
    std::function<bool(std::size_t conn, std::string text)> send;
    // A close frame with this code.
    std::function<bool(std::size_t conn, std::uint16_t code)> close;
  };
  DemoPhone(Actions actions, std::chrono::milliseconds every);
  ~DemoPhone();
  DemoPhone(const DemoPhone&) = delete;
  DemoPhone& operator=(const DemoPhone&) = delete;

  // Ends the phone's thread; events still arriving are only queued.
  void stop();

  // One relay event ({"event":"accepted"|"frame"|"closed",...}); any thread.
  // The phone acts on a connection only once the relay has accepted it.
  void on_event(const json::Value& event);

 private:
  void run();
  void handle(const json::Value& event);
  void dictate();

  Actions actions_;
  std::chrono::milliseconds every_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<json::Value> events_;
  bool stopping_ = false;
  // Used only on the phone's thread.
  // Connection numbers; 0 for none (the relay counts from 1).
  std::size_t pair_conn_ = 0;
  std::size_t link_conn_ = 0;
  std::chrono::steady_clock::time_point next_;
  unsigned spoken_ = 0;
  std::thread thread_;
};

}  // namespace zuli::devrelay
