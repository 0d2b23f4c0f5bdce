/*
 * Keeps two fixed tables of 25 tray texts, English and Korean, read through the TrayText index. It
 * also builds the three texts made from parts: the version line, the phone status line and the
 * viewed-from line with a phone's name put in.
 */
#include "tray/tray_texts.hpp"

namespace zuli {
namespace {

// Entries follow the TrayText order, since tray_text indexes by the enum's value. For example, 0
// is Pause and 23 is the paired prefix.
constexpr TrayTexts kEnglish = {
    "Pause",
    "Resume",
    "Undo last",
    "Fix last dictation…",
    "Recent timings",
    "Unpair",
    "Quit",
    "Not paired (click to pair)",
    "Paired phone",
    "Allow Zuli in Accessibility settings",
    "Relay rejected this computer: Unpair and pair again",
    "Language",
    "Follow computer",
    "Mouse control",
    "Presentation",
    "Phone is viewing the slide screen",
    "Mouse control is on: turned on from your phone.",
    "Control",
    "Last dictation",
    "Settings",
    "Help improve Zuli",
    "Approved phones…",
    "Remote access",
    "Paired: ",
    "Viewed from {phone}: Stop",
};

constexpr TrayTexts kKorean = {
    "일시중지",
    "다시 시작",
    "마지막 입력 취소",
    "마지막 받아쓰기 고치기…",
    "최근 처리 시간",
    "연결 끊기",
    "종료",
    "연결 안 됨 (눌러서 연결)",
    "연결된 휴대폰",
    "손쉬운 사용에서 Zuli를 허용하세요",
    "릴레이가 이 컴퓨터를 거부했습니다: 연결을 끊고 다시 연결하세요",
    "언어",
    "컴퓨터 설정 따르기",
    "마우스 제어",
    "발표",
    "휴대폰이 슬라이드 화면을 보고 있어요",
    "휴대폰에서 마우스 제어를 켰어요.",
    "제어",
    "마지막 받아쓰기",
    "설정",
    "Zuli 개선에 참여하기",
    "승인된 휴대폰…",
    "원격 접속",
    "연결됨: ",
    "{phone}에서 보는 중: 중지",
};

}  // namespace

const TrayTexts& english_tray_texts() {
  return kEnglish;
}
const TrayTexts& korean_tray_texts() {
  return kKorean;
}
// Any value other than Korean picks the English table.
const TrayTexts& tray_texts(bool korean) {
  return korean ? kKorean : kEnglish;
}

std::string tray_version_text(std::string_view version) {
  return "Zuli " + std::string(version);
}

// A paired phone named "A" gives "Paired: A". With no name or an empty name, the PairedPhone text
// follows the prefix instead.
std::string tray_status_text(const PhoneStatus& status, const TrayTexts& texts) {
  switch (status.kind) {
    case PhoneStatus::Kind::NotPaired:
      return std::string(tray_text(texts, TrayText::NotPaired));
    case PhoneStatus::Kind::Paired:
      // An empty name is no name.
      return std::string(tray_text(texts, TrayText::PairedPrefix)) +
             (status.phone_name && !status.phone_name->empty()
                  ? *status.phone_name
                  : std::string(tray_text(texts, TrayText::PairedPhone)));
    case PhoneStatus::Kind::NeedsAccessibility:
      return std::string(tray_text(texts, TrayText::NeedsAccessibility));
    case PhoneStatus::Kind::Rejected:
      return std::string(tray_text(texts, TrayText::Rejected));
  }
  // Reached only for a kind outside the four cases, and gives an empty line.
  return {};
}

// The search runs over the pattern, not the output, so a name that itself holds "{phone}" is not
// expanded again. A pattern without the placeholder is copied whole.
std::string tray_viewed_from_text(std::string_view phone_name, const TrayTexts& texts) {
  constexpr std::string_view kPlaceholder = "{phone}";
  const std::string_view pattern = tray_text(texts, TrayText::ViewedFrom);
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = pattern.find(kPlaceholder, from);
    if (at == std::string_view::npos) break;
    out.append(pattern.substr(from, at - from));
    out.append(phone_name);
    from = at + kPlaceholder.size();
  }
  out.append(pattern.substr(from));
  return out;
}

}  // namespace zuli
