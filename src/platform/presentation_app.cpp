// Recognises the presentation application in front, so that slide and show
// keys fit it.
#include <algorithm>
#include <array>

#include "platform/platform.hpp"

namespace zuli {
namespace {

// Class of the foreground identity; browser is only a candidate and still needs the window-title
// check.
enum class AppClass { none, power_point, keynote, browser };

// Application identifiers of other desktop systems, compared exactly.
AppClass classify_identifier(std::string_view id) {
  // Identifiers are compared case-sensitively, unlike executable names.
  if (id == "com.microsoft.Powerpoint") return AppClass::power_point;
  if (id == "com.apple.iWork.Keynote") return AppClass::keynote;
  static constexpr std::array<std::string_view, 7> browsers = {
      "com.google.Chrome",         "com.google.Chrome.beta", "com.brave.Browser",
      "com.microsoft.edgemac",     "com.vivaldi.Vivaldi",    "com.operasoftware.Opera",
      "company.thebrowser.Browser"};
  if (std::ranges::find(browsers, id) != browsers.end()) return AppClass::browser;
  return AppClass::none;
}

// Executable file names, compared after ASCII lower-casing.
AppClass classify_executable(std::string_view id) {
  // Lowers only A–Z, so an upper-case executable name still matches; this table has no entry that
  // yields keynote.
  std::string lower(id);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "powerpnt.exe") return AppClass::power_point;
  static constexpr std::array<std::string_view, 5> browsers = {
      "chrome.exe", "msedge.exe", "brave.exe", "vivaldi.exe", "opera.exe"};
  if (std::ranges::find(browsers, lower) != browsers.end()) return AppClass::browser;
  return AppClass::none;
}

// A browser shows Google Slides when its title ends in " - Google Slides",
// optionally followed by " - " and the browser's own name.
bool title_shows_slides(std::string title) {
  // Every zero_width_space sequence is removed first, so a title with one inside the marker still
  // matches.
  static constexpr std::string_view zero_width_space = "\xE2\x80\x8B";
  for (auto at = title.find(zero_width_space); at != std::string::npos;
       at = title.find(zero_width_space, at))
    title.erase(at, zero_width_space.size());
  static constexpr std::string_view marker = " - Google Slides";
  // rfind takes the last marker, so what follows it must be nothing or a browser suffix; an
  // earlier marker does not count.
  auto at = title.rfind(marker);
  if (at == std::string::npos) return false;
  std::string_view rest = std::string_view(title).substr(at + marker.size());
  // A title ending exactly in the marker qualifies.
  if (rest.empty()) return true;
  if (!rest.starts_with(" - ")) return false;
  static constexpr std::array<std::string_view, 5> names = {"Google Chrome", "Microsoft Edge",
                                                            "Brave", "Vivaldi", "Opera"};
  // The rest must start with " - " and end with " - " plus a listed name; the two separators may
  // be the same one, as in " - Brave", and " - Foo - Brave" also passes.
  return std::ranges::any_of(names, [&](std::string_view name) {
    return rest.size() >= 3 + name.size() && rest.ends_with(name) &&
           rest.substr(rest.size() - name.size() - 3, 3) == " - ";
  });
}

}  // namespace

// Identifier rules come first and executable rules are the fallback. No identity or an unknown app
// gives none. A browser identity leads to the title test, and a missing or non-matching title also
// gives none.
std::optional<PresentationApp> presentation_app_kind(Platform& platform) {
  auto id = platform.foreground_app_id();
  if (!id) return std::nullopt;
  AppClass found = classify_identifier(*id);
  if (found == AppClass::none) found = classify_executable(*id);
  switch (found) {
    case AppClass::power_point:
      return PresentationApp::PowerPoint;
    case AppClass::keynote:
      return PresentationApp::Keynote;
    case AppClass::none:
      return std::nullopt;
    case AppClass::browser:
      break;
  }
  auto title = platform.foreground_window_title();
  if (!title || !title_shows_slides(*title)) return std::nullopt;
  return PresentationApp::Chromium;
}

}  // namespace zuli
