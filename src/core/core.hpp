// Core: the one shared state object of the program. Built once at start-up,
// held by shared_ptr as the shell's managed state for the whole run. Core has no
// lock of its own: each field is immutable, carries its own lock, or is atomic.
// Fields are grouped by the subsystem that owns them; each subsystem adds its own.
// Building a Core reads no file, starts no thread and sends nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.hpp"
#include "util/clock.hpp"

namespace zuli {

struct DiagStore;
struct Core;
struct ApprovalCode;       // remote_access/access/approval_code.hpp
struct AwayAccess;         // remote_access/access/away_access.hpp
class AwayUi;              // remote_access/view/away_ui.hpp
struct CurrentUtterance;   // utterance/current_utterance.hpp
class WordUseStore;        // word_use/word_use.hpp
class RemoteControlState;  // remote_control/remote_control.hpp
class Platform;            // platform/platform.hpp
class InputClockState;     // input_clock/input_clock.hpp
class HttpClient;          // http/http_client.hpp
class CredentialStore;     // credentials/credentials.hpp
class SecretStore;         // credentials/credentials.hpp
struct RelayLink;          // connection/relay_link.hpp
struct PairingSlot;        // core/pending_pairing.hpp
class PointerSmoothing;    // pointer_smooth/pointer_smoothing.hpp
struct PresenterState;     // presenter/presenter_state.hpp
class TaskSet;             // util/task_set.hpp

// A point of the screen in physical pixels.
struct BubblePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const BubblePoint&) const = default;
};

// The phone that announced itself on the relay link.
struct PresentPhone {
  std::string phone_id;
  std::string phone_name;
};

// Work run on the UI thread when the program exits, in the order added. A hook
// answers true when it recorded diagnostics events that must reach the disk;
// the queue is then written once, after every hook ran.
using ExitHook = std::function<bool(Core& core)>;

class ExitHooks {
 public:
  void add(ExitHook hook);
  // Runs every hook; true when one of them asked for the diagnostics flush.
  bool run(Core& core) const;

 private:
  mutable std::mutex lock_;
  std::vector<ExitHook> hooks_;
};

struct Core {
  Core();
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

 private:
  // The records held by value (approval code, remote access, utterance), kept
  // together in one allocation whose type only core.cpp completes. Declared
  // first: built before and destroyed after every other field; the public
  // references below name its parts.
  struct Records;
  std::unique_ptr<Records> records_;

 public:
  // --- set at construction, never replaced ---
  std::string relay_url;  // relay base address without trailing "/"
  std::shared_ptr<DiagStore> diag_store;
  // The desktop platform (make_platform() in platform/make_platform.hpp); any thread may call it.
  std::shared_ptr<Platform> platform;
  // The input instants: the process-wide input_clock_state() (input_clock/
  // input_clock.hpp), set at construction; never null.
  std::shared_ptr<InputClockState> input_clock;
  // The pointer-smoothing slot the platform feeds; never null. Its
  // reset_remote_pointer settles the glide and releases a button held for the phone.
  std::shared_ptr<PointerSmoothing> pointer_smoothing;
  // The HTTP client (make_http_client() in http/http_client.hpp): 5 s connect and 10 s
  // request time-outs, no header of the program's own; shared by concurrent requests.
  std::shared_ptr<HttpClient> http;
  // Word use per application; empty until load_word_use at start-up; never null.
  std::shared_ptr<WordUseStore> word_use_store;
  // The credential store with the process-wide entry caches, built by
  // make_credential_store() (credentials/system/make_store.hpp); entries through
  // credentials->entry(kDeviceToken) and the other names in credentials/credentials.hpp.
  std::shared_ptr<CredentialStore> credentials;
  // The "away_phones_v1" entry as a SecretStore: credentials->secret_store(kAwayPhones).
  std::shared_ptr<SecretStore> phone_store;

  // --- records under their own lock ---
  std::mutex phones_lock;  // held around every change of the approved-phones list
  // The one-time approval code of phone approval (remote_access/approve/away_approve.hpp);
  // closed until a code is opened. Its lock comes before phones_lock.
  Guarded<ApprovalCode>& approval_code;
  // The phone name of the pair request being decided (pairing/pairing.hpp).
  Guarded<std::optional<std::string>> pairing_session;
  // The pairing session last started with its decision queue, and the lock
  // that lets sessions start one at a time. Never empty.
  std::unique_ptr<PairingSlot> pairing;
  // Raised by one for every pairing session actually started.
  std::atomic<std::uint64_t> pairing_generation{0};
  Guarded<std::optional<PresentPhone>> present_phone;
  // The relay link: its outbox sending end with its connection task; empty
  // while no link runs. Written by start_relay, pause and sign-out.
  Guarded<std::shared_ptr<RelayLink>> outbox;
  // Remote access: the switch, the open view and what was published
  // (remote_access/access/away_access.hpp); it carries its own locks.
  AwayAccess& away_access_state;
  // What the user sees of an open view (remote_access/view/away_ui.hpp): set
  // once by set-up's install_away_ui; empty until then.
  std::atomic<std::shared_ptr<AwayUi>> away_ui_host;

  // --- atomic flags, all false at start ---
  std::atomic<bool> remote_control_on{false};
  std::atomic<bool> presentation_on{false};
  std::atomic<bool> relay_paused{false};
  std::atomic<bool> accessibility_missing{false};
  std::atomic<bool> accessibility_asked{false};
  std::atomic<bool> remote_access_offered{false};
  std::atomic<bool> signed_out{false};

  // --- dictation and remote control ---
  // The current utterance (utterance/current_utterance.hpp).
  Guarded<CurrentUtterance>& utterance;
  // Utterance id -> instant of its latest successful typing; emptied at sign-out.
  Guarded<std::map<std::string, Clock::Mono>> recent_typings;
  // Where the bubble was last placed; emptied when an utterance starts, so
  // that each utterance's bubble is placed at the pointer again
  // (commands/bubble_position.hpp).
  Guarded<std::optional<BubblePoint>> bubble_position;
  // The phone's key-rate limit and request counters (remote_control/
  // remote_control.hpp); has its own lock; never null.
  std::shared_ptr<RemoteControlState> remote_control_state;

  // --- presenter layer, notes and ink ---
  // The presenter state (presenter/presenter_state.hpp) under the one
  // presenter lock; never null.
  std::unique_ptr<Guarded<PresenterState>> presenter;

  // --- exit ---
  ExitHooks exit_hooks;
  // The tasks that use the shell: the core loop of each relay link, the window
  // commands that run as tasks, the update check, the unpair, the pairing
  // listener. run_app ends them before its shell goes. Every other holder that
  // may outlive the loop reaches the shell through its guard
  // (core/shell_guard.hpp). Never null.
  std::shared_ptr<TaskSet> shell_tasks;
};

// The services Core holds, made by the caller: run_app makes the real ones
// (make_platform, make_http_client, make_credential_store); tests pass fakes or
// leave the ones they do not use empty.
struct CoreServices {
  std::shared_ptr<Platform> platform;
  // The slot `platform` feeds (make_platform gives both); an empty one when none.
  std::shared_ptr<PointerSmoothing> pointer_smoothing = nullptr;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<SecretStore> phone_store;  // credentials->secret_store(kAwayPhones)
};

// Builds the Core for this relay base address (already trimmed) around the
// given services, with a fresh diagnostics store. Fails only when a service of
// Core cannot be made; the text says which.
std::expected<std::shared_ptr<Core>, std::string> make_core(std::string relay_url,
                                                            CoreServices services = {});

}  // namespace zuli
