/*
 * The Windows platform's typing calls type nothing. Each typing call returns
 * TypeOutcome::no_focus, the reported forms return a default TypeReport, and send_input returns
 * true for every action.
 */
#include "inserter/windows/windows_platform.hpp"

namespace zuli {

TypeOutcome WindowsPlatform::type_into(const FocusTarget&, std::string_view) {
  return TypeOutcome::no_focus;
}
TypeOutcome WindowsPlatform::retype_into(const FocusTarget&, std::uint64_t, std::string_view) {
  return TypeOutcome::no_focus;
}
TypeReport WindowsPlatform::type_into_reported(const FocusTarget&, std::string_view) {
  return {};
}
TypeReport WindowsPlatform::retype_into_reported(const FocusTarget&, std::uint64_t,
                                                 std::string_view) {
  return {};
}
bool WindowsPlatform::send_input(const InputAction&) {
  return true;
}

}  // namespace zuli
