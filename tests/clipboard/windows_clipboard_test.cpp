// The Windows form of the clipboard over the simulated port: how a read counts
// characters against its cap.
#include <gtest/gtest.h>

#include "clipboard/windows_clipboard.hpp"
#include "win32/sim/sim_clipboard.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli {
namespace {

using Kind = ClipboardText::Kind;

// The content is é, an emoji outside the Basic Multilingual Plane and x: 3 characters, 4 UTF-16
// units and 7 UTF-8 bytes, so a cap of 3 passes only when characters are counted, a cap of 2 is
// too long, and every read must leave the port closed.
TEST(WindowsClipboard, CountsCharactersNotUnitsOrBytesAgainstTheCap) {
  auto clock = std::make_shared<SteppingClock>();
  auto port = std::make_shared<SimClipboard>(clock);
  WindowsClipboard clipboard(port, clock);
  port->set_content(SimClipboard::block(u"\u00e9\U0001F600x"));  // 3 characters, 4 units
  EXPECT_EQ(clipboard.read_text(3), (ClipboardText{Kind::text, "\xC3\xA9\xF0\x9F\x98\x80x"}));
  EXPECT_EQ(clipboard.read_text(2).kind, Kind::too_long);
  EXPECT_FALSE(port->is_open());

  // With no text on the clipboard the read reports none rather than an empty text.
  port->set_content(std::nullopt);
  EXPECT_EQ(clipboard.read_text(3).kind, Kind::none);
}

TEST(WindowsClipboard, TheSequenceNumberIsTheClipboards) {
  auto clock = std::make_shared<SteppingClock>();
  auto port = std::make_shared<SimClipboard>(clock);
  WindowsClipboard clipboard(port, clock);
  const auto before = clipboard.sequence_number();
  ASSERT_TRUE(clipboard.write_text("a").has_value());
  EXPECT_NE(clipboard.sequence_number(), before);
  EXPECT_EQ(clipboard.sequence_number(), port->sequence());
}

}  // namespace
}  // namespace zuli
