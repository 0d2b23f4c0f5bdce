// Numeric identifiers of Windows and UI Automation that the desktop platform
// uses, with their standard values. Lower-case names keep them clear of the
// macros of the Windows headers.
#pragma once

#include <cstdint>

namespace zuli::win32 {

// UI Automation control types.
inline constexpr std::int32_t uia_button = 50000;
inline constexpr std::int32_t uia_check_box = 50002;
inline constexpr std::int32_t uia_combo_box = 50003;
inline constexpr std::int32_t uia_edit = 50004;
inline constexpr std::int32_t uia_hyperlink = 50005;
inline constexpr std::int32_t uia_image = 50006;
inline constexpr std::int32_t uia_menu_item = 50011;
inline constexpr std::int32_t uia_radio_button = 50013;
inline constexpr std::int32_t uia_tab_item = 50019;
inline constexpr std::int32_t uia_text = 50020;
inline constexpr std::int32_t uia_document = 50030;
inline constexpr std::int32_t uia_split_button = 50031;
inline constexpr std::int32_t uia_window = 50032;
inline constexpr std::int32_t uia_pane = 50033;
inline constexpr std::int32_t uia_title_bar = 50037;

// UI Automation patterns and text attributes.
inline constexpr std::int32_t uia_value_pattern = 10002;
inline constexpr std::int32_t uia_text_pattern = 10014;
inline constexpr std::int32_t uia_is_read_only_attribute = 40015;

// Process access rights and window styles.
inline constexpr std::uint32_t process_query_limited_information = 0x1000;
inline constexpr std::uint32_t es_multiline = 0x0004;

// Error codes the simulated desktop hands out.
inline constexpr std::uint32_t error_access_denied = 5;
inline constexpr std::uint32_t error_invalid_parameter = 87;
inline constexpr std::uint32_t e_fail = 0x80004005;
inline constexpr std::uint32_t e_nointerface = 0x80004002;
inline constexpr std::uint32_t uia_e_elementnotavailable = 0x80040201;

}  // namespace zuli::win32
