/*
 * Simulates a phone that is driven only by relay events. on_event queues each event under lock_
 * from any thread, and one worker thread, started in the constructor, drains the queue, so handle
 * and dictate run only on that thread. An accepted pairing-wait connection gets a pair request, a
 * decide frame on it gets a pair result and a close, and a hello frame makes its connection the
 * link and arms next_. While a link is set, run also wakes at next_ to call dictate, which streams
 * one utterance and re-arms the timer.
 */
#include "demo_phone.hpp"

#include "json/json.hpp"

#include <array>
#include <string_view>

namespace zuli::devrelay {
namespace {

constexpr std::array<std::string_view, 4> kSentences = {
    "Hello from the phone on this machine.",
    "Every few seconds a new sentence arrives.",
    "It travels through the local relay.",
    "The bubble shows it and the card reviews it.",
};

// Reads a member as text. A missing member gives an empty string, a string gives its contents, and
// anything else is written back as JSON. So a boolean true becomes "true", which the allow check
// in handle relies on.
std::string member(const json::Value& value, std::string_view key) {
  const json::Value* v = value.find(key);
  if (v == nullptr) return "";
  return v->is_string() ? v->as_string() : json::write(*v);
}

}  // namespace

// thread_ is declared last, so run starts only after actions_, every_ and the other members are
// initialized.
DemoPhone::DemoPhone(Actions actions, std::chrono::milliseconds every)
    : actions_(std::move(actions)), every_(every), thread_([this] { run(); }) {}

DemoPhone::~DemoPhone() {
  stop();
}

void DemoPhone::stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The joinable check lets stop run twice: once when called directly, and again from the
  // destructor.
  if (thread_.joinable()) thread_.join();
}

void DemoPhone::on_event(const json::Value& event) {
  {
    std::lock_guard guard(lock_);
    events_.push_back(event);
  }
  changed_.notify_all();
}

void DemoPhone::run() {
  std::unique_lock lock(lock_);
  while (!stopping_) {
    // Without a link there is no deadline, so the thread sleeps until an event or stop; with a
    // link it also wakes at next_.
    const bool dictating = link_conn_ != 0;
    auto ready = [&] { return stopping_ || !events_.empty(); };
    if (dictating)
      changed_.wait_until(lock, next_, ready);
    else
      changed_.wait(lock, ready);
    if (stopping_) return;
    while (!events_.empty()) {
      json::Value event = std::move(events_.front());
      events_.pop_front();
      // The lock is released around handle, so on_event callers are not blocked while the send and
      // close callbacks run.
      lock.unlock();
      handle(event);
      lock.lock();
    }
    // Checked again after the events are drained, since a closed event may just have cleared the
    // link.
    if (link_conn_ != 0 && std::chrono::steady_clock::now() >= next_) {
      lock.unlock();
      dictate();
      lock.lock();
    }
  }
}

void DemoPhone::handle(const json::Value& event) {
  const std::string kind = member(event, "event");
  const json::Value* conn_value = event.find("conn");
  // An event without a numeric conn counts as connection 0 and is ignored.
  const std::size_t conn = conn_value != nullptr && conn_value->is_u64() ? conn_value->as_u64() : 0;
  if (conn == 0) return;
  if (kind == "accepted" && member(event, "target").starts_with("/pair/wait/")) {
    pair_conn_ = conn;
    actions_.send(conn, json::write(json::Value::object({{"type", "pair_request"},
                                                         {"email", "you@example.com"},
                                                         {"phone_name", "Demo phone"}})));
  } else if (kind == "frame") {
    auto frame = json::parse(member(event, "text"));
    if (!frame) return;
    const std::string type = member(*frame, "type");
    // A decide frame only counts on the connection that sent the pair request.
    if (type == "decide" && conn == pair_conn_) {
      const bool allowed = member(*frame, "allow") == "true";
      json::Value result = json::Value::object({{"type", "pair_result"}, {"allowed", allowed}});
      if (allowed) {
        result.set("device_id", "demo-desk");
        result.set("device_token", "demo-device-token");
      }
      actions_.send(conn, json::write(result));
      actions_.close(conn, 1000);
      pair_conn_ = 0;
    } else if (type == "hello") {
      actions_.send(conn, json::write(json::Value::object(
                              {{"type", "welcome"}, {"role", "desktop"}, {"user_id", "demo"}})));
      link_conn_ = conn;
      // The first utterance comes one period after the hello, not at once.
      next_ = std::chrono::steady_clock::now() + every_;
    }
  } else if (kind == "closed") {
    if (conn == pair_conn_) pair_conn_ = 0;
    if (conn == link_conn_) link_conn_ = 0;
  }
}

// One utterance: started, two growing live views, the polished preview, then
// the phone's insert request.
void DemoPhone::dictate() {
  const std::string text(kSentences[spoken_ % kSentences.size()]);
  // spoken_ is incremented after the sentence is picked, so the first utterance uses sentence 0
  // and has id demo-1.
  const std::string id = "demo-" + std::to_string(++spoken_);
  // Cuts at the first space past the middle. The first sentence is 37 characters, so the search
  // starts at 18 and finds the space at 20, giving "Hello from the phone". With no such space,
  // find returns npos and the whole text is kept.
  const std::string half = text.substr(0, text.find(' ', text.size() / 2));
  auto send = [&](json::Value message) { actions_.send(link_conn_, json::write(message)); };
  send(json::Value::object({{"type", "utt_started"}, {"utt_id", id}}));
  send(json::Value::object({{"type", "live_view"},
                            {"utt_id", id},
                            {"rev", 1},
                            {"frozen", half},
                            {"window", ""},
                            {"raw_tail", ""},
                            {"flags", json::Value::array()}}));
  send(json::Value::object({{"type", "live_view"},
                            {"utt_id", id},
                            {"rev", 2},
                            {"frozen", text},
                            {"window", ""},
                            {"raw_tail", ""},
                            {"flags", json::Value::array()}}));
  send(json::Value::object({{"type", "preview"},
                            {"utt_id", id},
                            {"original", text},
                            {"polished", text},
                            {"polished_ok", true},
                            {"flags", json::Value::array()}}));
  send(json::Value::object({{"type", "do_insert"}, {"utt_id", id}, {"text", text}}));
  // Re-armed from the end of the send, so the gap is measured between utterances.
  next_ = std::chrono::steady_clock::now() + every_;
}

}  // namespace zuli::devrelay
