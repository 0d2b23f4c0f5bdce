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
// Asked of a document range through uia_range_get_attribute; a range with mixed values answers
// with a VariantObject rather than a bool.
inline constexpr std::int32_t uia_is_read_only_attribute = 40015;

// Process access rights and window styles.
inline constexpr std::uint32_t process_query_limited_information = 0x1000;
// A bit of the window style that get_window_style returns; a failed call gives 0, so the window
// reads as single-line.
inline constexpr std::uint32_t es_multiline = 0x0004;

// Error codes the simulated desktop hands out.
inline constexpr std::uint32_t error_access_denied = 5;
inline constexpr std::uint32_t error_invalid_parameter = 87;
// HRESULTs are kept unsigned so they fit PortError::code; as signed values they are negative.
inline constexpr std::uint32_t e_fail = 0x80004005;
inline constexpr std::uint32_t e_nointerface = 0x80004002;
inline constexpr std::uint32_t uia_e_elementnotavailable = 0x80040201;

// Virtual keys.
inline constexpr std::uint16_t vk_back = 0x08;
inline constexpr std::uint16_t vk_return = 0x0D;
inline constexpr std::uint16_t vk_shift = 0x10;
inline constexpr std::uint16_t vk_control = 0x11;
// vk_menu is the Alt key; the generic Shift, Control and Alt keys sit beside their left and right
// variants.
inline constexpr std::uint16_t vk_menu = 0x12;
// Caps Lock; its toggle state is the low bit of get_key_state.
inline constexpr std::uint16_t vk_capital = 0x14;
inline constexpr std::uint16_t vk_escape = 0x1B;
inline constexpr std::uint16_t vk_space = 0x20;
inline constexpr std::uint16_t vk_prior = 0x21;
inline constexpr std::uint16_t vk_next = 0x22;
inline constexpr std::uint16_t vk_end = 0x23;
inline constexpr std::uint16_t vk_home = 0x24;
inline constexpr std::uint16_t vk_left = 0x25;
inline constexpr std::uint16_t vk_right = 0x27;
inline constexpr std::uint16_t vk_insert = 0x2D;
inline constexpr std::uint16_t vk_lwin = 0x5B;
inline constexpr std::uint16_t vk_rwin = 0x5C;
inline constexpr std::uint16_t vk_f5 = 0x74;
inline constexpr std::uint16_t vk_lshift = 0xA0;
inline constexpr std::uint16_t vk_rshift = 0xA1;
inline constexpr std::uint16_t vk_lcontrol = 0xA2;
inline constexpr std::uint16_t vk_rcontrol = 0xA3;
inline constexpr std::uint16_t vk_lmenu = 0xA4;
inline constexpr std::uint16_t vk_rmenu = 0xA5;

// Input flags.
inline constexpr std::uint32_t keyeventf_extendedkey = 0x0001;
// Flags are ORed together: releasing an extended key carries 0x0003.
inline constexpr std::uint32_t keyeventf_keyup = 0x0002;
// With this flag, scan carries a UTF-16 unit and vk stays 0.
inline constexpr std::uint32_t keyeventf_unicode = 0x0004;
inline constexpr std::uint32_t mouseeventf_leftdown = 0x0002;
inline constexpr std::uint32_t mouseeventf_leftup = 0x0004;
inline constexpr std::uint32_t mouseeventf_wheel = 0x0800;
// A wheel event's mouse_data is a multiple of this: +120 is one notch away from the user, and -120
// is one notch toward the user.
inline constexpr std::int32_t wheel_delta = 120;
// The map type for map_virtual_key that turns a virtual key into its scan code.
inline constexpr std::uint32_t mapvk_vk_to_vsc = 0;

// Input method messages.
inline constexpr std::uint32_t wm_ime_control = 0x0283;
// wparam values of WM_IME_CONTROL, sent through send_message_timeout to the window that
// imm_get_default_ime_wnd returns.
inline constexpr std::uintptr_t imc_getconversionmode = 0x0001;
inline constexpr std::uintptr_t imc_setconversionmode = 0x0002;
// With this flag, send_message_timeout gives up at once on a hung window instead of waiting out
// the timeout.
inline constexpr std::uint32_t smto_abortifhung = 0x0002;

// System metrics of the virtual screen.
inline constexpr std::int32_t sm_xvirtualscreen = 76;
inline constexpr std::int32_t sm_yvirtualscreen = 77;
// The width and height of the box spanning all monitors, measured from the origin above, which is
// negative when a monitor sits left of or above the primary one.
inline constexpr std::int32_t sm_cxvirtualscreen = 78;
inline constexpr std::int32_t sm_cyvirtualscreen = 79;

}  // namespace zuli::win32
