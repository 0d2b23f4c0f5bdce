// A phone that names a huge number of word ids in one utt_words frame: the core
// loop counts them and goes on to the next message at once. In one process:
// the relay link with the core loop against devrelay, a simulated desktop and a
// headless shell.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "commands/core_loop.hpp"
#include "connection/relay_link.hpp"
#include "devrelay.hpp"
#include "diagnostics/diag_store.hpp"
#include "json/json.hpp"
#include "platform/windows/windows_platform.hpp"
#include "road_rig.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "support/writer_desk.hpp"
#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"
#include "word_use/word_use.hpp"

namespace zuli {
namespace {

using devrelay::DevRelay;

bool has_frame(const DevRelay& relay, std::string_view text) {
  for (const auto& frame : relay.frames())
    if (frame.text == text) return true;
  return false;
}

TEST(WordUseRoad, TheMessageAfterAHugeUttWordsIsAnsweredAtOnce) {
  test_support::TempDir root("zuli-road");
  auto relay = DevRelay::start({}).value();
  auto desk_clock = std::make_shared<SteppingClock>();
  auto desk = std::make_shared<SimDesktop>(desk_clock);
  test_support::focus_writer_field(*desk);
  auto secrets = std::make_shared<MemorySecretBackend>();
  secrets->put("device_id", "desk-1");
  auto core = test_support::make_road_core(relay->base_url(), secrets,
                                           std::make_shared<WindowsPlatform>(desk, desk_clock));
  core->diag_store = make_diag_store(std::make_shared<ManualClock>());
  auto shell = test_support::make_road_shell(root.path());
  WindowRecord controller;
  controller.label = "controller";
  ASSERT_TRUE(shell->create_window(controller).has_value());
  shell->manage(core);
  load_word_use(*core->word_use_store, root.path() / "data");
  Runtime runtime;
  test_support::start_road_relay(*shell, core, runtime);
  EXPECT_TRUE(relay->wait_for_frames(4, test_support::kProgramWait));

  // 200,000 distinct ids: about 2.4 MB, within one frame.
  std::string words = R"({"type":"utt_words","utt_id":"u1","word_ids":[)";
  for (int i = 0; i < 200'000; ++i) words += fmt::format(R"({}"w{:07}")", i == 0 ? "" : ",", i);
  words += "]}";
  relay->send(R"({"type":"utt_started","utt_id":"u1"})");
  relay->send(words);
  relay->send(R"({"type":"do_insert","utt_id":"u1","text":"Hello."})");
  EXPECT_TRUE(test_support::eventually(
      [&] { return has_frame(*relay, R"({"type":"inserted","utt_id":"u1","ok":true})"); },
      test_support::kProgramWait));
  const WordUse counted = core->word_use_store->snapshot();
  EXPECT_TRUE(counted.apps.contains("writer.exe") &&
              counted.apps.at("writer.exe").counts.size() == max_ids_per_app);

  drop_relay_link(*core);
  relay.reset();
}

}  // namespace
}  // namespace zuli
