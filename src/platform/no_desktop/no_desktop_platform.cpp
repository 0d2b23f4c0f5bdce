/*
 * Gives the answers of a desktop without input access: asking for permission only writes a log
 * line, and each reported typing comes back as a failed, untrusted report.
 */
#include "platform/no_desktop/no_desktop_platform.hpp"

#include "util/log.hpp"

namespace zuli {

void NoDesktopPlatform::request_accessibility() {
  log::info("zuli_desktop_lib::inserter",
            "accessibility: this desktop offers no way to type or move the pointer for other "
            "applications");
}

TypeReport NoDesktopPlatform::type_into_reported(const FocusTarget& target, std::string_view text) {
  return retype_into_reported(target, 0, text);
}

TypeReport NoDesktopPlatform::retype_into_reported(const FocusTarget& target, std::uint64_t,
                                                   std::string_view) {
  // Both reported typings end here, ignoring erase and text; target_app stays absent for an empty
  // app name, and reason is the outcome word.
  TypeReport report;
  report.outcome = TypeOutcome::untrusted;
  if (!target.app.empty()) report.target_app = target.app;
  report.reason = std::string(outcome_word(report.outcome));
  report.ok = false;
  return report;
}

}  // namespace zuli
