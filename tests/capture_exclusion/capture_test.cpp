// Capture exclusion: the HRESULT made of a last error, the two warnings and
// the call through the port for a window that has a Win32 handle.
#include "capture_exclusion/capture.hpp"

#include <gtest/gtest.h>

#include "capture_exclusion/system/system_capture_affinity.hpp"
#include "support/headless_fixture.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

using Lines = std::vector<std::string>;
constexpr std::string_view kTarget = "zuli_desktop_lib::capture::win";

TEST(CaptureTest, ALastErrorBecomesAnHresult) {
  struct Case {
    std::uint32_t code;
    std::int32_t hresult;
  };
  for (const Case c :
       {Case{5, -2147024891}, Case{0, 0}, Case{0x0001'0005, -2147024891},
        Case{0x8000'4005, static_cast<std::int32_t>(0x8000'4005)}, Case{0xFFFF'FFFF, -1}})
    EXPECT_EQ(hresult_from_last_error(c.code), c.hresult) << c.code;
}

class CaptureExclusionTest : public ::testing::Test {
 protected:
  CaptureExclusionTest() {
    WindowRecord record;
    record.label = "layer";
    EXPECT_TRUE(fx.shell().create_window(record).has_value());
  }
  test_support::HeadlessFixture fx;
  SimCaptureAffinity port;
  log::Capture logs;
};

TEST_F(CaptureExclusionTest, AWindowWithAHandleIsExcludedSilently) {
  exclude_from_capture(fx.shell(), "layer", port);
  EXPECT_EQ(port.excluded, std::vector<std::uint64_t>{*fx.shell().window_native_handle("layer")});
  EXPECT_TRUE(logs.texts(log::Level::warn, kTarget).empty());
}

TEST_F(CaptureExclusionTest, AFailureIsLoggedWithItsHresult) {
  port.fail_with = 5;
  exclude_from_capture(fx.shell(), "layer", port);
  EXPECT_EQ(logs.texts(log::Level::warn, kTarget),
            Lines{"event=capture_exclusion outcome=failed error=-2147024891"});
}

TEST_F(CaptureExclusionTest, WithoutAWin32HandleTheWindowIsReported) {
  // No handle to be had, and a desktop whose handles are not Win32 windows.
  exclude_from_capture(fx.shell(), "gone", port);
  exclude_from_capture(fx.shell(), "layer", *make_system_capture_affinity());
  EXPECT_TRUE(port.excluded.empty());
  EXPECT_EQ(logs.texts(log::Level::warn, kTarget),
            (Lines{"event=capture_exclusion outcome=no_hwnd",
                   "event=capture_exclusion outcome=no_hwnd"}));
}

}  // namespace
}  // namespace zuli
