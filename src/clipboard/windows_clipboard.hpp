// WindowsClipboard: the Clipboard of Windows over a ClipboardPort. Opening is
// tried 6 times 5 ms apart; every close is made under the anonymous token, so
// that a clipboard viewer cannot act with the program's rights.
#pragma once

#include <memory>

#include "clipboard/clipboard.hpp"
#include "util/clock.hpp"
#include "win32/clipboard_port.hpp"

namespace zuli {

inline constexpr int kClipboardOpenTries = 6;
inline constexpr std::chrono::milliseconds kClipboardOpenRetry{5};

class WindowsClipboard final : public Clipboard {
 public:
  WindowsClipboard(std::shared_ptr<ClipboardPort> port, std::shared_ptr<const Clock> clock);

  std::uint32_t sequence_number() override;
  ClipboardText read_text(std::size_t max_chars) override;
  std::expected<void, std::string> write_text(std::string_view text) override;

 private:
  bool open();
  void close();

  std::shared_ptr<ClipboardPort> port_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace zuli
