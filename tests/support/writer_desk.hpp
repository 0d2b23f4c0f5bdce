// The simulated desktop the road tests type into: Writer.exe in front with an
// edit field focused.
#pragma once

#include <optional>

#include "win32/constants.hpp"
#include "win32/sim/sim_desktop.hpp"

namespace zuli::test_support {

// Returns the focused field; `value_read_only` as the field's value pattern
// gives it (none: the field has no value pattern).
inline SimElementId focus_writer_field(SimDesktop& desk,
                                       std::optional<bool> value_read_only = std::nullopt) {
  desk.add_process({.pid = 40, .image_path = R"(C:\Apps\Writer.exe)"});
  desk.add_window({.handle = 0x10,
                   .class_name = "WriterFrame",
                   .title = "Untitled",
                   .pid = 40,
                   .thread_id = 41});
  desk.set_foreground(0x10);
  const SimElementId field = desk.add_element(
      {.control_type = win32::uia_edit, .pid = 40, .value_read_only = value_read_only});
  desk.focus(field);
  return field;
}

}  // namespace zuli::test_support
