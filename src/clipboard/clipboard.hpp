// Clipboard: the system clipboard as the key commands use it: a change
// counter, the Unicode text, and putting a text on it. WindowsClipboard is the
// Windows form (over a ClipboardPort); tests use a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zuli {

inline constexpr std::string_view kClipboardOccupied =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr std::string_view kClipboardNotPlaced =
    "Unknown error while interacting with the clipboard: Could not place the specified text to "
    "the clipboard";

// What one read of the clipboard's text gave.
struct ClipboardText {
  enum class Kind : std::uint8_t {
    none,      // not opened, no Unicode text, or an empty or unconvertible text
    text,      // `text` holds it (UTF-8, not empty)
    too_long,  // more characters than the read asked for at most
  };
  Kind kind = Kind::none;
  std::string text{};
  bool operator==(const ClipboardText&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // A number that changes whenever the clipboard's content changes.
  virtual std::uint32_t sequence_number() = 0;
  // The clipboard's Unicode text now, up to its first NUL, when it has at most
  // max_chars characters (Unicode scalar values). Never blocks for long.
  virtual ClipboardText read_text(std::size_t max_chars) = 0;
  // Replaces the clipboard's content with the text: kClipboardOccupied when it
  // stayed held by another program, kClipboardNotPlaced when the text could not
  // be handed over.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
};

// The clipboard of this system: the Windows clipboard on Windows, an
// in-process one elsewhere (the GTK form is made by the GTK shell's set-up,
// gtk/gtk_clipboard.hpp).
std::shared_ptr<Clipboard> make_system_clipboard();

}  // namespace zuli
