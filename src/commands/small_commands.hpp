// The small window commands of the pairing view and the timings view: names
// trimmed for display (trim_name), the computer's name, the user's answer to a
// phone's pair request, and the relay's recent timings.
#pragma once

#include "shell/shell.hpp"
#include "util/runtime.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

struct Core;
class HttpClient;

// Names are cut to this many characters (Unicode scalar values).
inline constexpr std::size_t kNameMaxChars = 40;
inline constexpr std::string_view kDefaultComputerName = "This computer";
// fetch_timings hands on at most this many of the relay's entries (the last).
inline constexpr std::size_t kTimingsKept = 20;
// fetch_timings reads at most this much of the relay's answer.
inline constexpr std::size_t kTimingsMaxBytes = 4 * 1024 * 1024;

// Leading and trailing white space (Unicode White_Space) removed, at most the
// first 40 characters kept, trailing white space removed again; none when
// nothing is left. Ill-formed UTF-8 is repaired first (U+FFFD).
std::optional<std::string> trim_name(std::string_view text);

// The computer's host name as the system gives it, none when it cannot.
std::optional<std::string> system_host_name();

// computer_name: the trimmed host name, else "This computer".
std::string computer_name(const std::optional<std::string>& host_name);

// decide_pairing: the name (only with allow) trimmed, then handed to the
// pending session's listener. null, or "no pairing in progress" / "the pairing
// session has ended".
CommandResult decide_pairing_command(Core& core, bool allow, std::optional<std::string> name);

// fetch_timings: GET "{relay_url}/debug/timings"; the last 20 entries of the
// answer's "recent" array ([] when the body has none). Errors: "relay
// unreachable: {}", "relay debug off" (404), "relay answered {status}", and the
// client's text alone for a body that is not JSON or is larger than 4 MiB.
Task<CommandResult> fetch_timings(std::shared_ptr<HttpClient> http, std::string relay_url);

}  // namespace zuli
