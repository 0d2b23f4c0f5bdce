// SimClipboard: a Windows clipboard behind ClipboardPort. A test puts text on
// it now or at a later moment of its clock (as another program would after a
// copy key), makes it busy for a number of opens, and reads back what was
// called. Any thread may call it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.hpp"
#include "win32/clipboard_port.hpp"

namespace zuli {

class SimClipboard final : public ClipboardPort {
 public:
  explicit SimClipboard(std::shared_ptr<const Clock> clock = system_clock());

  // Another program replaces the content now, or after `delay` of the clock:
  // the sequence number moves on. `units` is the whole memory block (none: the
  // new content has no Unicode text).
  void set_content(std::optional<std::u16string> units);
  void set_content_after(std::chrono::nanoseconds delay, std::optional<std::u16string> units);
  // Text as a NUL-terminated block.
  static std::u16string block(std::u16string_view text);

  int busy_opens = 0;       // this many more OpenClipboard calls fail
  bool fail_set = false;    // SetClipboardData fails
  bool fail_empty = false;  // EmptyClipboard fails
  bool fail_impersonation = false;

  // ---- What happened ----
  std::optional<std::u16string> content();
  std::uint32_t sequence();
  int open_attempts() const;
  bool is_open() const;
  int impersonated_closes() const;  // closes made while impersonating
  int reverts() const;

  // ---- ClipboardPort ----
  bool open_clipboard() override;
  bool close_clipboard() override;
  bool empty_clipboard() override;
  bool unicode_text_available() override;
  std::optional<std::u16string> get_unicode_text() override;
  bool set_unicode_text(std::u16string_view units) override;
  std::uint32_t get_clipboard_sequence_number() override;
  bool impersonate_anonymous_token() override;
  void revert_to_self() override;

 private:
  struct Change {
    Clock::Mono at{};
    std::optional<std::u16string> units{};
  };
  void apply_changes();  // with lock_ held

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex lock_;
  std::optional<std::u16string> units_{};
  std::uint32_t sequence_ = 1;
  std::vector<Change> changes_{};
  int open_attempts_ = 0;
  bool open_ = false;
  bool impersonating_ = false;
  int impersonated_closes_ = 0;
  int reverts_ = 0;
};

}  // namespace zuli
