// The pointer echo, driven pass by pass through a scripted environment.
#include "remote_access/pointer/away_pointer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "away_fixture.hpp"
#include "fake_app_host.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

// Each sleep is one pass: the clock moves 33 ms and `script` may change the
// scene for the next pass. The view closes after `passes` passes.
class ScriptedEnv final : public PointerEnv {
 public:
  // The view counts as open only for "v1" and only until `passes` sleeps have happened, which is
  // what ends the echo loop.
  bool view_open(const std::string& id) override { return id == "v1" && pass < passes; }
  std::optional<Clock::Mono> last_input_at() override { return input; }
  Clock::Mono now() override { return at; }
  std::optional<PointerPoint> cursor_position() override { return cursor; }
  std::vector<DisplayRect> display_rects() override {
    ++display_queries;
    return displays;
  }
  // Each sleep advances the clock by the requested duration, counts a pass, then lets `script`
  // change the scene for the next pass.
  void sleep(std::chrono::nanoseconds duration) override {
    at += std::chrono::duration_cast<Clock::Mono::duration>(duration);
    ++pass;
    if (script) script(*this);
  }

  int passes = 1;
  int pass = 0;
  int display_queries = 0;
  // The clock starts one hour in, so subtracting a second of input age stays in range.
  Clock::Mono at{std::chrono::hours(1)};
  std::optional<Clock::Mono> input;
  std::optional<PointerPoint> cursor;
  // Display 0 is 1920 x 1080 at the origin; display 1 is 1280 x 1024 at (1920, 0), so it ends at x
  // = 3200.
  std::vector<DisplayRect> displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  std::function<void(ScriptedEnv&)> script;
};

// Runs the echo loop on the calling thread until the scripted view closes, then returns every
// message sent.
std::vector<std::string> run(const std::shared_ptr<ScriptedEnv>& env) {
  auto sink = std::make_shared<test_support::RecordingSink>();
  away_pointer_thread("v1", env, sink);
  return sink->sent();
}

TEST(PointerEchoTest, ReportsTheDisplayAndFractionOnlyWithinASecondOfInput) {
  auto env = std::make_shared<ScriptedEnv>();
  env->passes = 3;
  // x = 1920 is display 1's left edge, so x is 0.0 and y is 500/1024.
  env->cursor = PointerPoint{1920, 500};
  EXPECT_TRUE(run(env).empty()) << "no input ever made";

  env = std::make_shared<ScriptedEnv>();
  env->passes = 1;
  env->cursor = PointerPoint{1920, 500};
  // Input exactly 1000 ms old counts as idle; 999 ms old still counts as active.
  env->input = env->at - 1000ms;
  EXPECT_TRUE(run(env).empty()) << "1000 ms ago is idle";

  env = std::make_shared<ScriptedEnv>();
  env->passes = 1;
  env->cursor = PointerPoint{1920, 500};
  env->input = env->at - 999ms;
  const double y = 500.0 / 1024.0;
  EXPECT_EQ(run(env), std::vector<std::string>{R"({"type":"away_pointer","view_id":"v1",)"
                                               R"("display":1,"x":0.0,"y":)" +
                                               [&] {
                                                 std::string out;
                                                 json::write_f64_to(out, y);
                                                 return out;
                                               }() +
                                               "}"});
}

TEST(PointerEchoTest, AStillPointerIsSentOncePerActiveSpell) {
  auto env = std::make_shared<ScriptedEnv>();
  env->passes = 40;
  env->cursor = PointerPoint{100, 100};
  env->input = env->at;
  // Input again after an idle second: the same position goes out once more.
  env->script = [](ScriptedEnv& e) {
    // By pass 35 the clock is 35 * 33 = 1155 ms past the first input, so the spell has gone idle.
    // The fresh input starts a new spell, and the unchanged position is sent once more.
    if (e.pass == 35) e.input = e.at;
  };
  const auto sent = run(env);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.front(), sent.back());
  // Display rectangles are queried only when there is a position to place, not on every pass of a
  // still pointer.
  EXPECT_LE(env->display_queries, 2) << "no display query while the pointer stands still";
}

TEST(PointerEchoTest, PointsOffEveryDisplayAreNotReported) {
  for (PointerPoint p :
       {PointerPoint{3200, 10}, PointerPoint{1000, 1050 + 40}, PointerPoint{NAN, 10}}) {
    auto env = std::make_shared<ScriptedEnv>();
    env->passes = 2;
    env->cursor = p;
    env->input = env->at;
    EXPECT_TRUE(run(env).empty()) << p.x << "," << p.y;
  }
}

TEST(PointerEchoTest, ThisDesktopStartsAndEndsTheEchoWithoutSending) {
  auto env = std::make_shared<ScriptedEnv>();
  env->passes = 5;
  // No cursor is ever known, so nothing is sent, but the loop keeps polling until the view closes.
  env->input = env->at;
  EXPECT_TRUE(run(env).empty());
  EXPECT_EQ(env->pass, 5) << "ran until the view closed";
}

// Polled every 33 ms, the echo's view test must not copy the view key; the
// cursor comes from the host as it reads it.
TEST(PointerEchoTest, TheHostsEnvAsksForNoKeyAndPassesTheHostsCursor) {
  auto host = std::make_shared<test_support::FakeAppHost>();
  host->open_view("v1");
  auto env = make_pointer_env(host, nullptr, std::make_shared<ManualClock>());
  EXPECT_TRUE(env->view_open("v1"));
  EXPECT_FALSE(env->view_open("v2"));
  host->set_active(false);
  EXPECT_FALSE(env->view_open("v1"));
  // Polling the view's state copied no key.
  EXPECT_EQ(host->key_copies(), 0);
  EXPECT_EQ(env->cursor_position(), std::nullopt);
  host->set_cursor(DesktopPoint{12.5, 40});
  EXPECT_EQ(env->cursor_position(), (PointerPoint{12.5, 40}));
}

TEST(PointerEchoTest, OneEchoPerViewAndANewViewKeepsItsId) {
  test_support::reset_away_records();
  std::vector<std::function<void()>> bodies;
  // Stores each echo body unrun, so the test decides when an echo ends.
  EchoSpawn keep = [&](std::function<void()> body) {
    bodies.push_back(std::move(body));
    return true;
  };
  auto sink = std::make_shared<test_support::RecordingSink>();
  auto env = std::make_shared<ScriptedEnv>();
  env->passes = 0;
  ensure_pointer_echo("v1", env, sink, keep);
  // A second ensure for the same view spawns nothing.
  ensure_pointer_echo("v1", env, sink, keep);
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_EQ(pointer_view_id(), "v1");
  ensure_pointer_echo("v2", env, sink, keep);
  ASSERT_EQ(bodies.size(), 2u);
  // With zero passes, the old echo ends at once. Its exit does not clear the id, because a newer
  // view owns it.
  bodies[0]();  // the old echo ends and leaves the newer id
  EXPECT_EQ(pointer_view_id(), "v2");

  log::Capture logs;
  // When the spawn fails, a warning is logged and no view id is kept.
  ensure_pointer_echo("v3", env, sink, [](std::function<void()>) { return false; });
  EXPECT_EQ(logs.texts(log::Level::warn, "zuli_desktop_lib::remote_access::pointer"),
            std::vector<std::string>{"event=away_pointer outcome=no_thread"});
  EXPECT_EQ(pointer_view_id(), std::nullopt);
}

}  // namespace
}  // namespace zuli
