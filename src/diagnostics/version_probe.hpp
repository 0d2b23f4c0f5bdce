// The operating system's version text for the "device" event, found once per
// process. On Windows the source runs the system's own command interpreter
// ("<system dir>\cmd.exe /C ver", no console window, bounded in time); on
// Linux it answers from uname in the same "[Version x]" form.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

inline constexpr std::string_view kUnknownVersion = "unknown";

// Where the version command's output comes from.
class VersionSource {
 public:
  virtual ~VersionSource() = default;
  // The raw standard output of the version command, or none when it could not
  // be run or did not finish in time.
  virtual std::optional<std::string> version_output() = 0;
};

// The source of this platform (picked by the build).
std::unique_ptr<VersionSource> make_system_version_source();

// The text after the first "Version " up to the next "]" (or the end),
// trimmed; "unknown" when there is none or it is empty. Invalid UTF-8 is
// replaced, not refused.
std::string parse_ver_output(std::string_view output);

// Asks its source once; concurrent first calls wait for that one answer.
class VersionProbe {
 public:
  explicit VersionProbe(std::unique_ptr<VersionSource> source);
  const std::string& version();

 private:
  std::unique_ptr<VersionSource> source_;
  std::once_flag once_;
  std::string answer_;
};

// The process-wide probe over the system source.
std::string windows_version();
// Forgets the process-wide answer: the next windows_version() asks the system
// source again. For tests.
void reset_windows_version_for_tests();

}  // namespace zuli
