// FakeClipboard: a Clipboard whose content a test sets and reads back; it can
// be held by another program.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "clipboard/clipboard.hpp"
#include "json/utf8.hpp"

namespace zuli {

class FakeClipboard final : public Clipboard {
 public:
  // Another program copies a text (none: content without text).
  void copy(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    text_ = std::move(text);
    ++sequence_;
  }
  std::optional<std::string> text() const {
    std::lock_guard guard(lock_);
    return text_;
  }
  bool occupied = false;  // every write fails as held by another program

  std::uint32_t sequence_number() override {
    std::lock_guard guard(lock_);
    return sequence_;
  }
  ClipboardText read_text(std::size_t max_chars) override {
    std::lock_guard guard(lock_);
    if (!text_ || text_->empty()) return {};
    if (utf8_char_count(*text_) > max_chars)
      return {.kind = ClipboardText::Kind::too_long, .text = {}};
    return {.kind = ClipboardText::Kind::text, .text = *text_};
  }
  std::expected<void, std::string> write_text(std::string_view text) override {
    if (occupied) return std::unexpected(std::string(kClipboardOccupied));
    copy(std::string(text));
    return {};
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::string> text_;
  std::uint32_t sequence_ = 1;
};

}  // namespace zuli
