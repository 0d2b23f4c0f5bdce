/*
 * Simulates the Windows clipboard for tests: content, a sequence number that rises on each change,
 * open state and impersonation counts, all under one mutex. Changes queued with a delay wait in
 * changes_ until a later read or write runs apply_changes, which moves every due change into
 * units_ in time order.
 */
#include "win32/sim/sim_clipboard.hpp"

#include <algorithm>

namespace zuli {

SimClipboard::SimClipboard(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

// Copies the text and adds one terminating NUL, so "ab" gives three units, the shape of a
// clipboard memory block.
std::u16string SimClipboard::block(std::u16string_view text) {
  std::u16string units(text);
  units.push_back(u'\0');
  return units;
}

void SimClipboard::set_content(std::optional<std::u16string> units) {
  std::lock_guard guard(lock_);
  units_ = std::move(units);
  sequence_ += 1;
}

void SimClipboard::set_content_after(std::chrono::nanoseconds delay,
                                     std::optional<std::u16string> units) {
  std::lock_guard guard(lock_);
  // The due time is fixed from the clock at this call, and nothing is applied until a later call
  // runs apply_changes.
  changes_.push_back({clock_->now() + delay, std::move(units)});
}

void SimClipboard::apply_changes() {
  const auto now = clock_->now();
  // The stable sort keeps changes with equal times in the order they were queued, so the later one
  // is applied last and wins. Each applied change still bumps the sequence, so two due changes
  // raise it by two.
  std::stable_sort(changes_.begin(), changes_.end(),
                   [](const Change& a, const Change& b) { return a.at < b.at; });
  auto due = changes_.begin();
  while (due != changes_.end() && due->at <= now) {
    units_ = std::move(due->units);
    sequence_ += 1;
    ++due;
  }
  changes_.erase(changes_.begin(), due);
}

std::optional<std::u16string> SimClipboard::content() {
  std::lock_guard guard(lock_);
  apply_changes();
  return units_;
}

// Reads through the port method, so due changes are applied first.
std::uint32_t SimClipboard::sequence() {
  return get_clipboard_sequence_number();
}

int SimClipboard::open_attempts() const {
  std::lock_guard guard(lock_);
  return open_attempts_;
}

bool SimClipboard::is_open() const {
  std::lock_guard guard(lock_);
  return open_;
}

int SimClipboard::impersonated_closes() const {
  std::lock_guard guard(lock_);
  return impersonated_closes_;
}

int SimClipboard::reverts() const {
  std::lock_guard guard(lock_);
  return reverts_;
}

bool SimClipboard::open_clipboard() {
  std::lock_guard guard(lock_);
  ++open_attempts_;
  // A busy open is used up and fails before the open state is checked, and every attempt is
  // counted, failed or not.
  if (busy_opens > 0) {
    --busy_opens;
    return false;
  }
  if (open_) return false;
  open_ = true;
  return true;
}

bool SimClipboard::close_clipboard() {
  std::lock_guard guard(lock_);
  if (!open_) return false;
  open_ = false;
  if (impersonating_) ++impersonated_closes_;
  return true;
}

bool SimClipboard::empty_clipboard() {
  std::lock_guard guard(lock_);
  apply_changes();
  if (!open_ || fail_empty) return false;
  units_.reset();
  sequence_ += 1;
  return true;
}

bool SimClipboard::unicode_text_available() {
  std::lock_guard guard(lock_);
  apply_changes();
  return units_.has_value();
}

std::optional<std::u16string> SimClipboard::get_unicode_text() {
  std::lock_guard guard(lock_);
  apply_changes();
  // Reading needs an open clipboard, while unicode_text_available does not.
  if (!open_) return std::nullopt;
  return units_;
}

bool SimClipboard::set_unicode_text(std::u16string_view units) {
  std::lock_guard guard(lock_);
  apply_changes();
  if (!open_ || fail_set) return false;
  units_ = std::u16string(units);
  sequence_ += 1;
  return true;
}

std::uint32_t SimClipboard::get_clipboard_sequence_number() {
  std::lock_guard guard(lock_);
  apply_changes();
  return sequence_;
}

bool SimClipboard::impersonate_anonymous_token() {
  std::lock_guard guard(lock_);
  if (fail_impersonation) return false;
  impersonating_ = true;
  return true;
}

void SimClipboard::revert_to_self() {
  std::lock_guard guard(lock_);
  impersonating_ = false;
  ++reverts_;
}

}  // namespace zuli
