// Every text of the tray menu, in English and in Korean. Both tables hold the
// same keys in the same order; the language in force picks the table.
#pragma once

#include "commands/core_hooks.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zuli {

enum class TrayText : std::size_t {
  Pause,
  Resume,
  UndoLast,
  FixLast,
  Timings,
  Unpair,
  Quit,
  NotPaired,
  PairedPhone,
  NeedsAccessibility,
  Rejected,
  Language,
  FollowComputer,
  MouseControl,
  Presentation,
  PhoneViewing,
  MouseOnFromPhone,
  Control,
  LastDictation,
  Settings,
  HelpImprove,
  ApprovedPhones,
  RemoteAccess,
  PairedPrefix,  // followed directly by the phone's name
  ViewedFrom,    // "{phone}" stands for the phone's name
};
inline constexpr std::size_t kTrayTextCount = 25;

using TrayTexts = std::array<std::string_view, kTrayTextCount>;

const TrayTexts& english_tray_texts();
const TrayTexts& korean_tray_texts();
const TrayTexts& tray_texts(bool korean);

inline std::string_view tray_text(const TrayTexts& texts, TrayText key) {
  return texts[static_cast<std::size_t>(key)];
}

// Texts that are the same in every language and never retitled.
inline constexpr std::string_view kTrayTooltip = "Zuli";
inline constexpr std::string_view kUpToDateText = "Zuli is up to date";
inline constexpr std::string_view kEnglishText = "English";
inline constexpr std::string_view kKoreanText = "한국어";
// "Zuli {}" with the program's version.
std::string tray_version_text(std::string_view version);

// The text of the status line "phone".
std::string tray_status_text(const PhoneStatus& status, const TrayTexts& texts);

// The "away-viewing" line: the viewed-from text with every "{phone}" replaced
// by the name, which is inserted as it stands.
std::string tray_viewed_from_text(std::string_view phone_name, const TrayTexts& texts);

}  // namespace zuli
