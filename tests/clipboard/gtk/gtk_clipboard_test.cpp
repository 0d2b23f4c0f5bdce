// The GTK clipboard against a real X server (run under xvfb-run): work is
// posted to a UI thread running GTK's main loop; the test thread calls the
// clipboard as the key commands' blocking workers do. Waits only bound a hang.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "clipboard/gtk/gtk_clipboard.hpp"
#include "support/hang_bound.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

class UiThread {
 public:
  UiThread() {
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
      g_main_context_acquire(g_main_context_default());
      const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
      loop_ = g_main_loop_new(nullptr, FALSE);
      started.set_value(ok);
      if (ok) g_main_loop_run(loop_);
      g_main_context_release(g_main_context_default());
    });
    ok_ = ready.get();
  }
  ~UiThread() {
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
  }
  bool ok() const { return ok_; }

  static void post(std::function<void()> work) {
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
          (*owned)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)));
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
};

TEST(GtkClipboard, WritesReadsAndSeesTheOwnerChange) {
  UiThread ui;
  if (!ui.ok()) GTEST_SKIP() << "no display";
  auto clipboard = make_gtk_clipboard(&UiThread::post, 60s);
  const auto before = clipboard->sequence_number();

  ASSERT_TRUE(clipboard->write_text("h\xC3\xA9llo").has_value());
  EXPECT_TRUE(
      test_support::eventually([&] { return clipboard->sequence_number() != before; }, 60s, 5ms));

  EXPECT_EQ(clipboard->read_text(5), (ClipboardText{ClipboardText::Kind::text, "h\xC3\xA9llo"}));
  EXPECT_EQ(clipboard->read_text(4).kind, ClipboardText::Kind::too_long);
}

}  // namespace
}  // namespace zuli
