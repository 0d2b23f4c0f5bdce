// Logging: one line per record (time, level, target, message) on standard error.
// Targets are module paths such as "zuli_desktop_lib::connection"; the filter
// "info,zuli_desktop_lib::connection=debug" raises one module and its children.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zuli::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

// Targets that several modules write under. Remote access's modules that log
// on their own write under a child of kAwayTarget named after their folder
// ("zuli_desktop_lib::remote_access::input" for remote_access/input/), so that
// the filter "zuli_desktop_lib::remote_access=debug" reaches all of them.
inline constexpr std::string_view kCommandsTarget = "zuli_desktop_lib::commands";
inline constexpr std::string_view kAwayTarget = "zuli_desktop_lib::remote_access";

std::string_view level_name(Level level);

// One directive of a filter: a target prefix (empty for the default) and its level.
struct Directive {
  std::string target;
  Level level = Level::info;
};

struct Filter {
  std::vector<Directive> directives;  // default first, then targets
  // Level in force for a target: the longest directive whose target is the
  // target itself or one of its "::" ancestors, else the default.
  Level level_for(std::string_view target) const;
};

struct ParsedFilter {
  Filter filter;
  std::vector<std::string> errors;  // one text per part that could not be read
};

// Reads "level", "target=level" and "target" (meaning trace) separated by commas.
ParsedFilter parse_filter(std::string_view text);

enum class Style { automatic, always, never };
Style parse_style(std::string_view text);

// Installs the console logger from ZULI_LOG (default "info") and ZULI_LOG_STYLE.
// Malformed filter parts are reported on standard error and skipped. Only the
// first call installs anything; later calls return false and change nothing.
bool init_from_env();

// Replaces the filter in force (tests and the first init use it).
void set_filter(Filter filter);

bool enabled(std::string_view target, Level level);
// Writes one line. Control characters of the message (C0, DEL, C1, U+2028,
// U+2029) are written escaped (\n, \r, \t, \0, \u{1b}), so that no value
// from outside can break the line or forge another.
void write(Level level, std::string_view target, std::string_view message);

// Values from outside (ids, names, texts of peers) can be of any length. Every
// text argument of a log line is written with at most this many bytes (cut at a
// character boundary) followed by "[cut: N bytes]" with its whole length.
inline constexpr std::size_t kValueMaxBytes = 300;

namespace detail {

struct CutText {
  std::string_view text;
};

template <typename T>
inline constexpr bool is_text_v =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
    std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

template <typename T>
decltype(auto) cut_arg(const T& arg) {
  if constexpr (is_text_v<std::decay_t<T>>) {
    return CutText{std::string_view(arg)};
  } else {
    return (arg);
  }
}

}  // namespace detail

template <typename... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) {
  if (enabled(target, level))
    write(level, target, fmt::vformat(format, fmt::make_format_args(detail::cut_arg(args)...)));
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::trace, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::warn, target, f, std::forward<Args>(args)...);
}

struct Record {
  Level level = Level::info;
  std::string target;
  std::string text;
};

// Captures every record that passes the filter while it lives (tests).
// Several captures may live at once; each sees all records.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Texts of the records of one level (and, when given, one target).
  std::vector<std::string> texts(Level level, std::string_view target = {}) const;
  bool contains(std::string_view text_part) const;
  void clear();

  struct State;  // the logger's side of a capture

 private:
  State* state_;
};

}  // namespace zuli::log

template <>
struct fmt::formatter<zuli::log::detail::CutText> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const zuli::log::detail::CutText& value, Context& ctx) const {
    std::string_view text = value.text;
    if (text.size() <= zuli::log::kValueMaxBytes)
      return fmt::formatter<std::string_view>::format(text, ctx);
    std::size_t end = zuli::log::kValueMaxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    auto out = fmt::formatter<std::string_view>::format(text.substr(0, end), ctx);
    return fmt::format_to(out, "[cut: {} bytes]", text.size());
  }
};
