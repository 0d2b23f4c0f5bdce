// A simulated desktop with one application in front, driven through WindowsPlatform.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/windows/windows_platform.hpp"
#include "util/log.hpp"
#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli::testing {

inline constexpr std::uint32_t app_pid = 40;
inline constexpr std::uint32_t app_thread = 41;
inline constexpr WindowHandle app_window = 0x10;
inline constexpr WindowHandle focus_window = 0x11;  // the app's focused child window

class DeskTest : public ::testing::Test {
 protected:
  DeskTest() {
    log::set_filter(log::parse_filter("info,zuli_desktop_lib::inserter=debug").filter);
    open_app("Writer.exe", "WriterFrame");
  }
  ~DeskTest() override { log::set_filter(log::parse_filter("info").filter); }

  // The application in front: a process, its top window and a focused child window.
  void open_app(const std::string& exe, const std::string& class_name, std::uint32_t pid = app_pid,
                WindowHandle window = app_window) {
    desk->add_process({.pid = pid, .image_path = R"(C:\Apps\)" + exe});
    desk->add_window({.handle = window,
                      .class_name = class_name,
                      .title = "Untitled",
                      .pid = pid,
                      .thread_id = pid + 1});
    desk->set_foreground(window);
  }

  // Focuses a new element of the app in front; returns its id.
  SimElementId focus(SimElement element) {
    if (element.pid == 0) element.pid = app_pid;
    auto id = desk->add_element(std::move(element));
    desk->focus(id);
    return id;
  }

  void show_caret(bool caret, WindowHandle focus = 0) {
    desk->set_gui_thread(app_thread, GuiThreadInfo{focus, caret ? focus_window : 0});
  }

  std::optional<TargetKind> probed_kind(bool wait = false) {
    auto probe = platform.probe_target(wait, false);
    return probe ? probe->kind : std::nullopt;
  }

  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  std::shared_ptr<SimDesktop> desk = std::make_shared<SimDesktop>(clock);
  WindowsPlatform platform{desk, clock};
  log::Capture logs;
};

}  // namespace zuli::testing
