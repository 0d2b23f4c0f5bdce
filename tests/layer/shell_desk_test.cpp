// The layer's desk over the headless shell: displays and pointer in physical
// pixels, window operations and events on `layer`, queries from another
// thread answered on the UI thread, and nothing reaching the shell once closed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "layer/layer_desk.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "window_list/window_list.hpp"

namespace zuli {
namespace {

class ShellDeskTest : public ::testing::Test {
 protected:
  ShellDeskTest() {
    WindowRecord layer;
    layer.label = "layer";
    layer.visible = false;
    EXPECT_TRUE(shell.create_window(layer));
    shell.set_displays(
        {{Display{"A", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0}, true},
         {Display{"B", {{-2560, -200}, {2560, 1440}}, {{-2560, -200}, {2560, 1440}}, 2.0}, false}});
    shell.set_pointer(PointerPosition{-100.5, 20});
    windows->set_windows({{7, u"screenClass", WindowBox{-2560, -200, 0, 1240}, true}});
  }

  HeadlessShell shell;
  std::shared_ptr<SimWindowList> windows = std::make_shared<SimWindowList>();
  std::shared_ptr<LayerDesk> desk = make_shell_layer_desk(shell, windows);
};

TEST_F(ShellDeskTest, QueriesAndOperationsOnTheUiThread) {
  EXPECT_TRUE(desk->layer_exists());
  EXPECT_EQ(desk->monitor_rects(),
            (std::vector<LayerDisplay>{{0, 0, 1920, 1080, 1}, {-2560, -200, 2560, 1440, 2}}));
  ASSERT_TRUE(desk->pointer_position());
  EXPECT_EQ(desk->pointer_position()->x, -100.5);
  EXPECT_EQ(desk->window_rects(), (std::vector<ScreenRect>{{-2560, -200, 2560, 1440}}));

  desk->set_layer_position(-2560, -200);
  desk->set_layer_size(2560, 1440);
  desk->show_layer();
  desk->emit("layer-pointer", json::Value::object({{"x", 1.5}}));
  EXPECT_TRUE(shell.window_visible("layer"));
  const auto geometry = shell.window_geometry("layer");
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->position, (PhysicalPosition{-2560, -200}));
  EXPECT_EQ(geometry->inner, (PhysicalSize{2560, 1440}));
  ASSERT_EQ(shell.acts_of("event").size(), 1u);

  shell.set_pointer(std::nullopt);
  EXPECT_FALSE(desk->pointer_position());
  shell.fail_operation("displays", "gone");
  EXPECT_TRUE(desk->monitor_rects().empty());
}

TEST_F(ShellDeskTest, AnotherThreadWaitsForTheUiThreadAndItsOperationsKeepTheirOrder) {
  std::vector<LayerDisplay> seen;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    seen = desk->monitor_rects();
    desk->set_layer_position(5, 6);
    desk->show_layer();
    done.store(true);
  });
  // Runs the UI thread's work until the worker is done.
  EXPECT_TRUE(test_support::eventually([&] {
    shell.run_pending();
    return done.load();
  }));
  worker.join();
  shell.run_pending();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(shell.window_visible("layer"));
  EXPECT_EQ(shell.window_geometry("layer")->position, (PhysicalPosition{5, 6}));
}

// An ink event from the layer's thread keeps the desk busy until the UI
// thread has taken it; one from the UI thread is taken at once.
TEST_F(ShellDeskTest, AnInkEventIsBusyUntilTheUiThreadTookIt) {
  std::thread worker([&] { desk->emit_ink(json::Value::object({{"window", nullptr}})); });
  worker.join();
  EXPECT_EQ(shell.acts_of("event").size(), 1u);
  EXPECT_TRUE(desk->ink_busy());
  shell.run_pending();
  EXPECT_FALSE(desk->ink_busy());
  desk->emit_ink(json::Value::object({{"window", nullptr}}));
  EXPECT_FALSE(desk->ink_busy());
  EXPECT_EQ(shell.acts_of("event").size(), 2u);
}

TEST_F(ShellDeskTest, AClosedDeskLeavesTheShellAlone) {
  desk->show_layer();
  desk->close();
  desk->hide_layer();
  desk->emit("layer-state", json::Value(nullptr));
  EXPECT_TRUE(shell.window_visible("layer"));
  EXPECT_TRUE(shell.acts_of("event").empty());
  EXPECT_FALSE(desk->layer_exists());
  EXPECT_TRUE(desk->monitor_rects().empty());
}

}  // namespace
}  // namespace zuli
