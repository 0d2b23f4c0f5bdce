/*
 * Table tests of `presentation_app_kind` against a `FakePlatform` with a chosen front app id and
 * window title. The app id is read once per call. The title is read once only when the id names a
 * browser, and never otherwise. Executable names match in any case, while dotted identifiers must
 * match case exactly. Browser titles count only when the last slides marker is followed by nothing
 * or by a listed browser name, with zero-width spaces ignored.
 */
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"

namespace zuli {
namespace {

using P = PresentationApp;

// `title_reads` is the expected number of title reads, 0 or 1.
struct AppCase {
  const char* name;
  std::optional<std::string> app_id;
  std::optional<std::string> title;
  std::optional<P> answer;
  int title_reads;
};
void PrintTo(const AppCase& c, std::ostream* os) {
  *os << c.name;
}

class PresentationAppTest : public ::testing::TestWithParam<AppCase> {};

// A fresh fake per case, so the call counters start at zero.
TEST_P(PresentationAppTest, RecognisesTheApplicationInFront) {
  const auto& c = GetParam();
  FakePlatform platform;
  platform.app_id = c.app_id;
  platform.title = c.title;
  EXPECT_EQ(presentation_app_kind(platform), c.answer);
  EXPECT_EQ(platform.app_id_calls, 1);
  EXPECT_EQ(platform.title_calls, c.title_reads);
}

// Shared browser title containing the slides marker, extended with browser suffixes below.
const std::string slides = "Quarterly review - Google Slides";

// Keynote is decided from the id alone, so its title is never read. With no app id the answer is
// `nullopt` even with a slides title. A marker followed by " extra" or by an unlisted browser name
// gives no answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresentationAppTest,
    ::testing::Values(
        AppCase{"no_application", std::nullopt, slides, std::nullopt, 0},
        AppCase{"powerpoint_exe", "POWERPNT.EXE", std::nullopt, P::PowerPoint, 0},
        AppCase{"powerpoint_exe_mixed_case", "PowerPnt.exe", std::nullopt, P::PowerPoint, 0},
        AppCase{"powerpoint_identifier", "com.microsoft.Powerpoint", std::nullopt, P::PowerPoint,
                0},
        AppCase{"identifier_in_other_case", "com.microsoft.PowerPoint", std::nullopt, std::nullopt,
                0},
        AppCase{"keynote_without_title", "com.apple.iWork.Keynote", slides, P::Keynote, 0},
        AppCase{"chrome_slides_with_browser_name", "chrome.exe", slides + " - Google Chrome",
                P::Chromium, 1},
        AppCase{"edge_slides_alone", "MSEDGE.exe", slides, P::Chromium, 1},
        AppCase{"mac_browser_identifier", "company.thebrowser.Browser", slides + " - Opera",
                P::Chromium, 1},
        AppCase{"browser_identifier_in_other_case", "com.google.chrome", slides, std::nullopt, 0},
        AppCase{"zero_width_space_in_marker", "brave.exe",
                "Deck - Google\xE2\x80\x8B Slides - Brave", P::Chromium, 1},
        AppCase{"zero_width_space_in_browser_name", "vivaldi.exe",
                slides + " - Viv\xE2\x80\x8B"
                         "aldi",
                P::Chromium, 1},
        AppCase{"unlisted_browser_name", "chrome.exe", slides + " - Firefox", std::nullopt, 1},
        AppCase{"text_after_marker_without_separator", "chrome.exe", slides + " extra",
                std::nullopt, 1},
        AppCase{"last_marker_counts", "chrome.exe", "A - Google Slides - B - Google Slides",
                P::Chromium, 1},
        AppCase{"no_marker", "opera.exe", "Inbox - Opera", std::nullopt, 1},
        AppCase{"browser_without_title", "chrome.exe", std::nullopt, std::nullopt, 1},
        AppCase{"unknown_executable", "firefox.exe", slides, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuli
