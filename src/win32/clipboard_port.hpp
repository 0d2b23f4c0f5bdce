// ClipboardPort: the Windows clipboard calls, one method per call (allocating
// and handing over the text block counts as one). The real port forwards to
// Windows; SimClipboard simulates the clipboard and the other programs that
// hold it or change it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;

  // OpenClipboard with no owner window; false while another program holds it.
  virtual bool open_clipboard() = 0;
  virtual bool close_clipboard() = 0;
  // EmptyClipboard.
  virtual bool empty_clipboard() = 0;
  // IsClipboardFormatAvailable(CF_UNICODETEXT).
  virtual bool unicode_text_available() = 0;
  // GetClipboardData(CF_UNICODETEXT) read under GlobalLock: every UTF-16 unit of
  // the memory block (GlobalSize / 2), terminating NUL and whatever follows it
  // included. None when there is no such data or the block cannot be locked.
  virtual std::optional<std::u16string> get_unicode_text() = 0;
  // GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT) of two bytes per unit, the units
  // copied in, then SetClipboardData(CF_UNICODETEXT). The block is freed when
  // the hand-over fails. False when any step failed.
  virtual bool set_unicode_text(std::u16string_view units) = 0;
  // GetClipboardSequenceNumber.
  virtual std::uint32_t get_clipboard_sequence_number() = 0;
  // ImpersonateAnonymousToken(GetCurrentThread()) and RevertToSelf.
  virtual bool impersonate_anonymous_token() = 0;
  virtual void revert_to_self() = 0;
};

// The clipboard port of this operating system: the real one on Windows, an
// empty simulated clipboard elsewhere.
std::shared_ptr<ClipboardPort> make_system_clipboard_port();

}  // namespace zuli
