// A Core on a simulated Windows desktop (WindowsPlatform over SimDesktop), or
// over the recording fake platform where a test needs an answer the simulation
// cannot give, with the typing and key commands on a stepping clock and a
// simulated clipboard.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clipboard/windows_clipboard.hpp"
#include "commands/core_hooks.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "diagnostics/diag_store.hpp"
#include "input_clock/input_clock.hpp"
#include "platform/windows/windows_platform.hpp"
#include "remote_control/remote_control.hpp"
#include "support/fake_platform.hpp"
#include "typing_commands/key_commands.hpp"
#include "typing_commands/typing_commands.hpp"
#include "util/log.hpp"
#include "utterance/current_utterance.hpp"
#include "win32/constants.hpp"
#include "win32/sim/sim_clipboard.hpp"
#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli::testing {

inline constexpr std::string_view kCommandsTarget = "zuli_desktop_lib::commands";

struct App {
  std::string exe;
  std::uint32_t pid = 0;
  WindowHandle window = 0;
};
inline const App writer{"Writer.exe", 40, 0x10};
inline const App mailer{"Mailer.exe", 50, 0x20};

class TypingFixture : public ::testing::Test {
 protected:
  // use_fake: Core's platform is `fake` instead of WindowsPlatform on `desk`.
  explicit TypingFixture(bool use_fake = false) {
    std::shared_ptr<Platform> platform = windows;
    if (use_fake) platform = fake;
    auto made = make_core("http://relay.test",
                          CoreServices{.platform = platform,
                                       .http = nullptr,
                                       .credentials = credentials,
                                       .phone_store = credentials->secret_store(kAwayPhones)});
    EXPECT_TRUE(made.has_value());
    core = *made;
    core->input_clock = input_clock;
    core->remote_control_state = std::make_shared<RemoteControlState>(clock);
    core->diag_store = make_diag_store(clock);
    sign_in_diagnostics();
    for (const App& app : {writer, mailer}) {
      desk->add_process({.pid = app.pid, .image_path = R"(C:\Apps\)" + app.exe});
      desk->add_window({.handle = app.window,
                        .class_name = "Frame",
                        .title = "Untitled",
                        .pid = app.pid,
                        .thread_id = app.pid + 1});
    }
  }

  void sign_in_diagnostics() {
    auto lock = core->diag_store->state->lock();
    core->diag_store->state->value.user_id = "user";
  }

  // Brings the app to the front with a new editable element focused; its id.
  SimElementId bring_up(const App& app) {
    desk->set_foreground(app.window);
    auto id = desk->add_element(
        {.control_type = win32::uia_edit, .pid = app.pid, .value_read_only = false});
    desk->focus(id);
    return id;
  }

  // The phone started utterance `utt` with the focus where it is now.
  void start_utterance(const std::string& utt) {
    FocusTarget target = core->platform->focused_target();
    std::lock_guard guard(core->utterance.lock);
    remember_utterance(core->utterance.value, utt, target, clock->now());
  }

  CurrentUtterance record() {
    std::lock_guard guard(core->utterance.lock);
    return core->utterance.value;
  }

  // What went into the desktop: Unicode keys as their text, Backspace as \b,
  // Enter as \n.
  std::u16string typed() const {
    std::u16string out;
    for (const auto& e : desk->injected_events()) {
      if (e.type != InputEvent::Type::keyboard || (e.flags & win32::keyeventf_keyup)) continue;
      if (e.flags & win32::keyeventf_unicode) out.push_back(e.scan);
      if (e.vk == win32::vk_back) out.push_back(u'\b');
      if (e.vk == win32::vk_return) out.push_back(u'\n');
    }
    return out;
  }

  // The queued diagnostics events of this kind (their "data" objects).
  std::vector<json::Value> events(std::string_view kind) {
    std::vector<json::Value> out;
    auto lock = core->diag_store->state->lock();
    for (const auto& queued : core->diag_store->state->value.queue) {
      if (queued.event.find("kind")->as_string() != kind) continue;
      const json::Value* data = queued.event.find("data");
      out.push_back(data ? *data : json::Value::object());
    }
    return out;
  }

  std::vector<std::string> lines() { return logs.texts(log::Level::info, kCommandsTarget); }

  static std::string word(const CommandResult& result) {
    EXPECT_TRUE(result.has_value());
    return result && result->is_string() ? result->as_string() : "<not a word>";
  }

  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  std::shared_ptr<SimDesktop> desk = std::make_shared<SimDesktop>(clock);
  std::shared_ptr<InputClockState> input_clock = std::make_shared<InputClockState>(clock);
  std::shared_ptr<WindowsPlatform> windows =
      std::make_shared<WindowsPlatform>(desk, clock, input_clock);
  std::shared_ptr<FakePlatform> fake = std::make_shared<FakePlatform>();
  std::shared_ptr<MemorySecretBackend> secrets = std::make_shared<MemorySecretBackend>();
  std::shared_ptr<CredentialStore> credentials = std::make_shared<CredentialStore>(secrets);
  std::shared_ptr<Core> core;

  std::shared_ptr<SimClipboard> clip = std::make_shared<SimClipboard>(clock);
  DesktopTypingCommands typing{clock};
  DesktopKeyCommands keys{std::make_shared<WindowsClipboard>(clip, clock), clock};
  log::Capture logs;
};

class FakeTypingFixture : public TypingFixture {
 protected:
  FakeTypingFixture() : TypingFixture(true) {}
};

}  // namespace zuli::testing
