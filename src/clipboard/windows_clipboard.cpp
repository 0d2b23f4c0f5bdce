/*
 * WindowsClipboard drives a ClipboardPort: it opens with retries, makes its port calls, then
 * closes under the anonymous token. Reads copy the UTF-16 block, cut it at the first NUL, convert
 * it strictly to UTF-8 and check the character cap. Writes convert the text, add a NUL, empty the
 * clipboard and hand the text over.
 */
#include "clipboard/windows_clipboard.hpp"

#include <optional>

#include "json/utf8.hpp"
#include "win32/text.hpp"

namespace zuli {
namespace {

// UTF-8 from UTF-16, or none when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A high surrogate must be followed by a low one: 0xD83D 0xDE00 combine to 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == units.size()) return std::nullopt;
      const char16_t low = units[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

WindowsClipboard::WindowsClipboard(std::shared_ptr<ClipboardPort> port,
                                   std::shared_ptr<const Clock> clock)
    : port_(std::move(port)), clock_(std::move(clock)) {}

bool WindowsClipboard::open() {
  // With 6 tries 5 ms apart, a held clipboard costs at most 25 ms of sleeping; there is no sleep
  // after the last try.
  for (int attempt = 1;; ++attempt) {
    if (port_->open_clipboard()) return true;
    if (attempt == kClipboardOpenTries) return false;
    clock_->sleep_for(kClipboardOpenRetry);
  }
}

void WindowsClipboard::close() {
  // The clipboard is closed whether or not impersonation worked; the program reverts only when
  // impersonation took effect.
  const bool impersonated = port_->impersonate_anonymous_token();
  (void)port_->close_clipboard();
  if (impersonated) port_->revert_to_self();
}

std::uint32_t WindowsClipboard::sequence_number() {
  return port_->get_clipboard_sequence_number();
}

ClipboardText WindowsClipboard::read_text(std::size_t max_chars) {
  if (!open()) return {};
  std::optional<std::u16string> units;
  if (port_->unicode_text_available()) units = port_->get_unicode_text();
  // Closing before any conversion keeps the clipboard open only while the units are copied.
  close();
  if (!units) return {};
  // The block may hold more than the text: it ends at the first NUL.
  std::u16string_view text(*units);
  if (auto nul = text.find(u'\0'); nul != std::u16string_view::npos) text = text.substr(0, nul);
  auto utf8 = utf16_to_utf8_strict(text);
  if (!utf8 || utf8->empty()) return {};
  // Characters are counted after conversion, so a surrogate pair counts as one character.
  if (utf8_char_count(*utf8) > max_chars)
    return {.kind = ClipboardText::Kind::too_long, .text = {}};
  return {.kind = ClipboardText::Kind::text, .text = std::move(*utf8)};
}

std::expected<void, std::string> WindowsClipboard::write_text(std::string_view text) {
  if (!open()) return std::unexpected(std::string(kClipboardOccupied));
  std::u16string units = utf8_to_utf16(text);
  // The port receives NUL-terminated units.
  units.push_back(u'\0');
  (void)port_->empty_clipboard();  // the hand-over below replaces the content anyway
  const bool placed = port_->set_unicode_text(units);
  close();
  // An open failure gives kClipboardOccupied; a failed hand-over gives kClipboardNotPlaced.
  if (!placed) return std::unexpected(std::string(kClipboardNotPlaced));
  return {};
}

std::shared_ptr<Clipboard> make_system_clipboard() {
  return std::make_shared<WindowsClipboard>(make_system_clipboard_port(), system_clock());
}

}  // namespace zuli
