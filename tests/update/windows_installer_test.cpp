// The Windows installer's logic over a fake of its process start port: the file
// it starts, the command line it gives, and what a failed start leaves behind.
#include "update/windows_installer.hpp"
#include "support/temp_dir.hpp"
#include "update/updater.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuli {
namespace {

namespace fs = std::filesystem;

struct FakeProcessStart final : ProcessStartPort {
  std::optional<std::uint32_t> fail_with;
  std::vector<std::string> calls;  // in order: "start", "exit <code>"
  std::string file;
  std::string parameters;
  std::optional<std::string> bytes_at_start;

  std::expected<void, std::uint32_t> shell_execute(const std::string& f,
                                                   const std::string& p) override {
    calls.push_back("start");
    file = f;
    parameters = p;
    bytes_at_start = read_file(f).value_or("(missing)");
    if (fail_with) return std::unexpected(*fail_with);
    return {};
  }
  void exit_process(std::uint32_t code) override {
    calls.push_back("exit " + std::to_string(code));
  }
};

const UpdateRelease release{"0.3.44", "https://example.invalid/p", ""};

TEST(WindowsInstaller, StartsTheStagedInstallerThenEndsTheProgramWithCode0) {
  test_support::TempDir dir("zuli-wininst");
  auto port = std::make_shared<FakeProcessStart>();
  auto installer =
      make_windows_installer(dir.path() / "update", {"/S", "/D=C:\\Program Files\\Zuli"}, port);
  const std::string package = std::string("MZ\0installer bytes", 18);

  ASSERT_TRUE(installer->install(release, package));
  EXPECT_EQ(port->calls, (std::vector<std::string>{"start", "exit 0"}));
  // The installer starts from a folder made for it alone, so nothing planted
  // beside it can be loaded with it.
  const fs::path staged = port->file;
  EXPECT_EQ(staged.filename(), "zuli-update-0.3.44-setup.exe");
  EXPECT_EQ(staged.parent_path().parent_path(), dir.path() / "update");
  EXPECT_EQ(std::distance(fs::directory_iterator(staged.parent_path()), fs::directory_iterator()),
            1);
  EXPECT_EQ(port->bytes_at_start, package);
  EXPECT_EQ(port->parameters, R"(/S "/D=C:\Program Files\Zuli")");
}

TEST(WindowsInstaller, AFailedStartFailsTheInstallAndLeavesNothingStaged) {
  test_support::TempDir dir("zuli-wininst");
  auto port = std::make_shared<FakeProcessStart>();
  port->fail_with = 1223;  // the user declined the elevation prompt
  auto installer = make_windows_installer(dir.path() / "update", {}, port);

  auto installed = installer->install(release, "bytes");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "cannot start the installer (Windows error 1223)");
  EXPECT_EQ(port->calls, (std::vector<std::string>{"start"}));
  EXPECT_EQ(port->parameters, "");
  EXPECT_FALSE(fs::exists(fs::path(port->file).parent_path()));
  EXPECT_TRUE(fs::is_empty(dir.path() / "update"));

  // A staging folder that cannot be made (a file stands where its parent
  // should be): nothing is started.
  ASSERT_TRUE(write_file(dir.path() / "blocked", "a file"));
  auto blocked =
      make_windows_installer(dir.path() / "blocked" / "update", {}, port)->install(release, "b");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("cannot create the staging folder")) << blocked.error();
  EXPECT_EQ(port->calls.size(), 1u);
}

TEST(WindowsInstaller, ArgumentsAreQuotedForTheWindowsCommandLine) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"/S"}, "/S"},
      {{"/S", "/NCRC"}, "/S /NCRC"},
      {{""}, R"("")"},
      {{"a b"}, R"("a b")"},
      {{"tab\there"}, "\"tab\there\""},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(C:\dir\)"}, R"(C:\dir\)"},           // no quotes: backslashes stay as they are
      {{R"(C:\my dir\)"}, R"("C:\my dir\\")"},  // doubled before the closing quote
      {{R"(a\"b)"}, R"("a\\\"b")"},             // doubled before an escaped quote
      {{R"(a\\b c)"}, R"("a\\b c")"},           // not before a quote: unchanged
      {{"x", "y z", "\"\""}, R"(x "y z" "\"\"")"},
  };
  for (const auto& [arguments, line] : cases)
    EXPECT_EQ(windows_command_line(arguments), line) << ::testing::PrintToString(arguments);
}

}  // namespace
}  // namespace zuli
