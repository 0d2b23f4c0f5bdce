/*
 * Filters log records by target and level, writes them to standard error through spdlog, and
 * copies each written record to every registered Capture. One Registry that is never destroyed
 * holds the filter under a shared mutex, the logger swapped atomically, and the capture states
 * under their own mutex. init_from_env installs the filter and the sink once. Callers ask
 * enabled() before write(), because write() itself applies no filter and escapes control
 * characters in every message before the sink or a capture sees it.
 */
#include "util/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace zuli::log {
namespace {

// The length of the control character that starts at `i` (C0, DEL, the C1
// range and the Unicode line and paragraph separators, all as UTF-8), or 0.
std::size_t control_length(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  // Anything not matched below, other UTF-8 lead bytes included, gives 0, so the caller steps on
  // one byte.
  if (byte < 0x20 || byte == 0x7F) return 1;
  // Past the end it reads 0, which matches no continuation byte, so a sequence cut off at the end
  // of the text is left as it is.
  const auto next = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  // C2 80 to C2 9F encode U+0080 to U+009F, the C1 controls; E2 80 A8 and E2 80 A9 encode U+2028
  // and U+2029.
  if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return 2;
  if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return 3;
  return 0;
}

// Values from outside (ids, names, error texts of peers) reach messages
// unchanged; a line break in one would forge a log line. Every control
// character is written as an escape instead: \n \r \t \0, else \u{hex}.
std::string escape_controls(std::string_view text) {
  std::string out;
  // Start of the run not yet copied to out. Runs are copied whole, so out stays empty until a
  // control is met.
  std::size_t done = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = control_length(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(text.substr(done, i - done));
    std::uint32_t code = static_cast<unsigned char>(text[i]);
    // For length 2 the second byte equals the code point. For length 3 the third byte's low six
    // bits give 0x28 or 0x29, so the code is 0x2028 or 0x2029.
    if (length == 2) code = static_cast<unsigned char>(text[i + 1]);
    if (length == 3) code = 0x2000 | (static_cast<unsigned char>(text[i + 2]) & 0x3F);
    switch (code) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        out += fmt::format("\\u{{{:x}}}", code);
    }
    i += length;
    done = i;
  }
  // done stays 0 only when no control was found, since each escape moves it past at least one
  // byte.
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

}  // namespace

struct Capture::State {
  mutable std::mutex lock;
  std::vector<Record> records;
};

namespace {

// max_level is a quick bound for enabled(): a level below it passes no directive.
struct Registry {
  std::shared_mutex filter_lock;
  Filter filter{{Directive{"", Level::info}}};
  Level max_level = Level::info;  // the most verbose level any directive allows
  std::mutex captures_lock;
  std::vector<Capture::State*> captures;
  std::shared_ptr<spdlog::logger> logger;
  std::atomic<bool> installed{false};
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging works until exit
  return *r;
}

// Case-insensitive, and "warning" is accepted for warn; any other word gives nullopt.
std::optional<Level> level_from(std::string_view word) {
  std::string w(word);
  std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
  if (w == "trace") return Level::trace;
  if (w == "debug") return Level::debug;
  if (w == "info") return Level::info;
  if (w == "warn" || w == "warning") return Level::warn;
  if (w == "error") return Level::error;
  if (w == "off") return Level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Example: "net::tls" and "my-app" pass; "" and "a.b" do not.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-';
  });
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
    case Level::off:
      return spdlog::level::off;
  }
  return spdlog::level::info;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
    case Level::off:
      return "OFF";
  }
  return "INFO";
}

// The longest matching target wins. A target matches itself or any name that continues it with
// "::". Example: with net=debug and net::tls=warn, "net::tls::x" gets warn and "net::io" gets
// debug, while "network" matches neither and falls to the default.
Level Filter::level_for(std::string_view target) const {
  Level level = Level::off;
  std::size_t best = 0;
  bool have_default = false;
  for (const auto& d : directives) {
    if (d.target.empty()) {
      // A default sets the level only while no target has matched, so a target match wins whatever
      // the order. Among targets of equal length, the later one wins through >=.
      if (best == 0) level = d.level;
      have_default = true;
      continue;
    }
    bool matches = target == d.target ||
                   (target.size() > d.target.size() + 1 && target.starts_with(d.target) &&
                    target.substr(d.target.size(), 2) == "::");
    if (matches && d.target.size() >= best) {
      best = d.target.size();
      level = d.level;
    }
  }
  // With no default and no matching target, nothing is shown.
  if (best == 0 && !have_default) return Level::off;
  return level;
}

ParsedFilter parse_filter(std::string_view text) {
  ParsedFilter out;
  bool have_default = false;
  std::size_t start = 0;
  // <= lets an empty text or a trailing comma yield one last, empty part, which is skipped.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto l = level_from(part)) {
          // Bare levels go to the front, so with several, the one written first ends up last and
          // wins in level_for: "warn,debug" leaves the default at warn.
          out.filter.directives.insert(out.filter.directives.begin(), Directive{"", *l});
          have_default = true;
        } else if (valid_target(part)) {
          // A bare target shows everything for it, at trace.
          out.filter.directives.push_back(Directive{std::string(part), Level::trace});
        } else {
          // A bad directive is reported and skipped; the rest of the text still applies.
          out.errors.push_back(fmt::format("invalid filter directive '{}'", part));
        }
      } else {
        std::string_view target = trim(part.substr(0, eq));
        std::string_view word = trim(part.substr(eq + 1));
        auto l = level_from(word);
        if (!valid_target(target)) {
          out.errors.push_back(
              fmt::format("invalid target '{}' in filter directive '{}'", target, part));
        } else if (!l) {
          out.errors.push_back(
              fmt::format("invalid level '{}' in filter directive '{}'", word, part));
        } else {
          out.filter.directives.push_back(Directive{std::string(target), *l});
        }
      }
    }
    if (comma == text.size()) break;
  }
  // Without a default level of its own, a filter that names targets shows only those.
  if (!have_default && out.filter.directives.empty())
    out.filter.directives.push_back(Directive{"", Level::info});
  else if (!have_default)
    out.filter.directives.insert(out.filter.directives.begin(), Directive{"", Level::off});
  // Example: "net=debug" gives [{"", off}, {"net", debug}], and "" gives [{"", info}].
  return out;
}

Style parse_style(std::string_view text) {
  if (text == "always") return Style::always;
  if (text == "never") return Style::never;
  return Style::automatic;
}

void set_filter(Filter filter) {
  auto& r = registry();
  std::unique_lock lock(r.filter_lock);
  Level most = Level::off;
  // The minimum is the most verbose level any directive lets through; an empty filter leaves off.
  // Filter and max_level change under one exclusive lock, so enabled() never sees them apart.
  for (const auto& d : filter.directives) most = std::min(most, d.level);
  r.filter = std::move(filter);
  r.max_level = most;
}

bool init_from_env() {
  auto& r = registry();
  bool expected = false;
  // Only the first call installs; later calls return false and change nothing.
  if (!r.installed.compare_exchange_strong(expected, true)) return false;

  const char* filter_text = std::getenv("ZULI_LOG");
  // An unset ZULI_LOG means "info". Invalid directives are reported on stderr, and the valid ones
  // still apply.
  ParsedFilter parsed = parse_filter(filter_text ? filter_text : "info");
  for (const auto& e : parsed.errors)
    std::fprintf(stderr, "warning: ZULI_LOG: %s (ignored)\n", e.c_str());
  set_filter(std::move(parsed.filter));

  const char* style_text = std::getenv("ZULI_LOG_STYLE");
  Style style = parse_style(style_text ? style_text : "auto");
  auto mode = style == Style::always  ? spdlog::color_mode::always
              : style == Style::never ? spdlog::color_mode::never
                                      : spdlog::color_mode::automatic;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  auto logger = std::make_shared<spdlog::logger>("zuli", sink);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %v", spdlog::pattern_time_type::utc);
  // The logger passes every level and flushes each line, because filtering is left to enabled().
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  // The atomic store pairs with the atomic load in write(), which may run on other threads.
  std::atomic_store(&r.logger, logger);
  return true;
}

bool enabled(std::string_view target, Level level) {
  auto& r = registry();
  std::shared_lock lock(r.filter_lock);
  if (level < r.max_level) return false;
  // off from level_for means the target shows nothing at any level.
  return level >= r.filter.level_for(target) && r.filter.level_for(target) != Level::off;
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& r = registry();
  // Escaped once here, so no caller has to; the captures see the written text.
  const std::string text = escape_controls(message);
  // Before init_from_env there is no logger, yet the record still reaches the captures.
  if (auto logger = std::atomic_load(&r.logger)) {
    logger->log(to_spd(level), "{}: {}", target, text);
  }
  // The list lock is held across the pushes, so a Capture cannot be destroyed between being found
  // here and being written to.
  std::lock_guard lock(r.captures_lock);
  for (Capture::State* c : r.captures) {
    std::lock_guard inner(c->lock);
    c->records.push_back(Record{level, std::string(target), text});
  }
}

// Registered so that write() reaches it; records written before construction are not in it.
Capture::Capture() : state_(new State()) {
  auto& r = registry();
  std::lock_guard lock(r.captures_lock);
  r.captures.push_back(state_);
}

// Unregistered under the list lock before deletion, so no write() still holds the pointer.
Capture::~Capture() {
  auto& r = registry();
  {
    std::lock_guard lock(r.captures_lock);
    std::erase(r.captures, state_);
  }
  delete state_;
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(state_->lock);
  return state_->records;
}

// An empty target matches every target; only records at exactly this level count.
std::vector<std::string> Capture::texts(Level level, std::string_view target) const {
  std::lock_guard lock(state_->lock);
  std::vector<std::string> out;
  for (const auto& r : state_->records)
    if (r.level == level && (target.empty() || r.target == target)) out.push_back(r.text);
  return out;
}

// Searches the escaped texts, so a newline in a message is found as the two characters \n.
bool Capture::contains(std::string_view text_part) const {
  std::lock_guard lock(state_->lock);
  return std::any_of(state_->records.begin(), state_->records.end(),
                     [&](const Record& r) { return r.text.find(text_part) != std::string::npos; });
}

void Capture::clear() {
  std::lock_guard lock(state_->lock);
  state_->records.clear();
}

}  // namespace zuli::log
