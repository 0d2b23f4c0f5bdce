// A HeadlessShell over private config and data directories under /tmp, with a
// fresh Core registered as managed state, for tests that drive commands, window
// events or set-up in-process. The test links core and shell_headless.
#pragma once

#include "core/core.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zuli::test_support {

class HeadlessFixture {
 public:
  explicit HeadlessFixture(std::string relay_url = "https://relay.test") {
    HeadlessOptions options;
    options.dirs = AppDirs{root_.path() / "config", root_.path() / "data"};
    shell_ = std::make_unique<HeadlessShell>(options);
    auto made = make_core(std::move(relay_url));
    EXPECT_TRUE(made.has_value());
    if (made) {
      core_ = *made;
      shell_->manage(core_);
    }
  }
  ~HeadlessFixture() { shell_.reset(); }
  HeadlessFixture(const HeadlessFixture&) = delete;
  HeadlessFixture& operator=(const HeadlessFixture&) = delete;

  HeadlessShell& shell() { return *shell_; }
  const std::shared_ptr<Core>& core() const { return core_; }
  std::filesystem::path config_dir() const { return root_.path() / "config"; }
  std::filesystem::path data_dir() const { return root_.path() / "data"; }

 private:
  TempDir root_{"zuli-headless"};
  std::unique_ptr<HeadlessShell> shell_;
  std::shared_ptr<Core> core_;
};

}  // namespace zuli::test_support
