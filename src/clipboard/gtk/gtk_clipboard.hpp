// The Clipboard of a GTK desktop (the CLIPBOARD selection). GTK may only be
// called on the UI thread: every call is posted there through the shell's
// post-to-main function, and a caller on another thread waits for the answer
// (reads at most kGtkClipboardWait). A caller already on the UI thread runs
// the work directly. The sequence number rises whenever the selection changes
// owner; GTK reports that only on the UI thread, so it is kept in an atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "clipboard/clipboard.hpp"

namespace zuli {

inline constexpr std::chrono::milliseconds kGtkClipboardWait{200};

using PostToMain = std::function<void(std::function<void()>)>;

// Connects to the clipboard's owner changes (posted to the UI thread). GTK must
// be initialised before the first posted work runs. `wait` bounds how long a
// caller off the UI thread waits for it.
std::shared_ptr<Clipboard> make_gtk_clipboard(PostToMain post_to_main,
                                              std::chrono::milliseconds wait = kGtkClipboardWait);

}  // namespace zuli
