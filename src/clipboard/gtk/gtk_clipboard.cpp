/*
 * Routes every GTK call through run_on_ui, which runs the work directly on the UI thread or posts
 * it there. A caller off that thread blocks on a shared Answer until the UI thread fills it or the
 * wait bound passes. Reads use GTK's asynchronous text request, whose callback bounds the text by
 * characters. Writes copy the text into the posted work. The sequence counter is a shared atomic
 * that the owner-change handler increments, so connect has to run once after construction, as
 * make_gtk_clipboard does.
 */
#include "clipboard/gtk/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zuli {
namespace {

bool on_ui_thread() {
  return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

// A one-shot answer from the UI thread, shared with the posted work so that a
// caller that stopped waiting leaves nothing dangling.
template <typename T>
struct Answer {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<T> value;

  void give(T v) {
    {
      std::lock_guard guard(lock);
      // Only the first answer is kept; any later give is ignored.
      if (value) return;
      value = std::move(v);
    }
    ready.notify_all();
  }
  // Returns an empty optional when the bound passes without an answer. The posted work holds its
  // own shared_ptr, so a late give still has a live object to write into.
  std::optional<T> wait(std::chrono::milliseconds bound) {
    std::unique_lock guard(lock);
    ready.wait_for(guard, bound, [&] { return value.has_value(); });
    return value;
  }
};

// The first max_chars + 1 characters of a NUL-terminated UTF-8 text at most:
// enough to tell a text within the cap from one over it.
ClipboardText bounded_text(const char* text, std::size_t max_chars) {
  if (text == nullptr || *text == '\0') return {};
  if (g_utf8_validate(text, -1, nullptr) == FALSE) return {};
  std::size_t chars = 0;
  const char* end = text;
  while (*end != '\0') {
    // Counting stops at max_chars + 1 characters: with max_chars 3, "abcd" reaches chars == 3 at
    // 'd' and returns too_long without walking the rest.
    if (chars == max_chars) return {.kind = ClipboardText::Kind::too_long, .text = {}};
    end = g_utf8_next_char(end);
    ++chars;
  }
  return {.kind = ClipboardText::Kind::text, .text = std::string(text, end)};
}

class GtkClipboardForm final : public Clipboard,
                               public std::enable_shared_from_this<GtkClipboardForm> {
 public:
  GtkClipboardForm(PostToMain post, std::chrono::milliseconds wait)
      : post_(std::move(post)), wait_(wait) {}

  void connect() {
    // A weak pointer, so set-up work that runs after the form is gone does nothing.
    std::weak_ptr<GtkClipboardForm> weak = weak_from_this();
    run_on_ui([weak] {
      auto self = weak.lock();
      if (!self) return;
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      // The handler holds its own reference to the counter, released when
      // the handler goes with the clipboard.
      auto* counter = new std::shared_ptr<std::atomic<std::uint32_t>>(self->sequence_);
      g_signal_connect_data(
          clipboard, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer data) {
            auto& seq = *static_cast<std::shared_ptr<std::atomic<std::uint32_t>>*>(data);
            // Runs on the UI thread; the atomic lets sequence_number read the count from any
            // thread.
            seq->fetch_add(1);
          }),
          counter,
          +[](gpointer data, GClosure*) {
            delete static_cast<std::shared_ptr<std::atomic<std::uint32_t>>*>(data);
          },
          GConnectFlags{});
    });
  }

  std::uint32_t sequence_number() override { return sequence_->load(); }

  ClipboardText read_text(std::size_t max_chars) override {
    if (on_ui_thread()) return {};  // waiting for a reply here would block the loop
    auto answer = std::make_shared<Answer<ClipboardText>>();
    run_on_ui([answer, max_chars] {
      struct Request {
        std::shared_ptr<Answer<ClipboardText>> answer;
        std::size_t max_chars;
      };
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          +[](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes back ownership of the Request allocated below and frees it when the callback
            // returns.
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            request->answer->give(bounded_text(text, request->max_chars));
          },
          new Request{answer, max_chars});
    });
    // A timeout answers none, the same as no text.
    return answer->wait(wait_).value_or(ClipboardText{});
  }

  std::expected<void, std::string> write_text(std::string_view text) override {
    auto place = [owned = std::string(text)] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), owned.data(),
                             static_cast<gint>(owned.size()));
    };
    // gtk_clipboard_set_text takes a gint length, so longer texts are refused before any work is
    // posted.
    if (text.size() > static_cast<std::size_t>(G_MAXINT))
      return std::unexpected(std::string(kClipboardNotPlaced));
    if (on_ui_thread()) {
      place();
      return {};
    }
    auto answer = std::make_shared<Answer<bool>>();
    run_on_ui([answer, place] {
      place();
      answer->give(true);
    });
    // A timeout reports kClipboardNotPlaced, although the posted work may still place the text
    // later.
    if (!answer->wait(wait_)) return std::unexpected(std::string(kClipboardNotPlaced));
    return {};
  }

 private:
  void run_on_ui(std::function<void()> work) {
    if (on_ui_thread())
      work();
    else
      post_(std::move(work));
  }

  PostToMain post_;
  std::chrono::milliseconds wait_;
  // Starts at 1. The shared_ptr lets the owner-change handler hold its own reference to the
  // counter, apart from the form.
  std::shared_ptr<std::atomic<std::uint32_t>> sequence_ =
      std::make_shared<std::atomic<std::uint32_t>>(1);
};

}  // namespace

std::shared_ptr<Clipboard> make_gtk_clipboard(PostToMain post_to_main,
                                              std::chrono::milliseconds wait) {
  auto form = std::make_shared<GtkClipboardForm>(std::move(post_to_main), wait);
  // When called off the UI thread, connect only posts the handler set-up, which may run after the
  // form is returned.
  form->connect();
  return form;
}

}  // namespace zuli
