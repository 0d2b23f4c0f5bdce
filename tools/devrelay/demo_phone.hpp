// A phone of devrelay's own for local runs (devrelay --phone): it asks to pair
// on the desktop's pairing socket, is paired when the user allows it, then
// welcomes the desktop's relay link and dictates a short sentence every few
// seconds. It sees the relay's events and acts through two callbacks.
#pragma once

#include "json/value.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zuli::devrelay {

class DemoPhone {
 public:
  struct Actions {
    // A text frame to the newest open WebSocket connection; false when none.
    std::function<bool(std::string)> send;
    // Closes the newest open WebSocket connection with this code.
    std::function<bool(std::uint16_t)> close;
  };
  DemoPhone(Actions actions, std::chrono::milliseconds every);
  ~DemoPhone();
  DemoPhone(const DemoPhone&) = delete;
  DemoPhone& operator=(const DemoPhone&) = delete;

  // Ends the phone's thread; events still arriving are only queued.
  void stop();

  // One relay event ({"event":"handshake"|"frame"|"closed",...}); any thread.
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
  std::string pair_conn_;
  std::string link_conn_;
  std::chrono::steady_clock::time_point next_;
  unsigned spoken_ = 0;
  std::thread thread_;
};

}  // namespace zuli::devrelay
