/*
 * Maps the platform enums to the names that log lines and reports print. Each switch covers every
 * enumerator, and a value outside them, such as one cast from a stray byte, yields "?".
 */
#include "platform/platform.hpp"

namespace zuli {

std::string_view target_kind_name(TargetKind kind) {
  switch (kind) {
    case TargetKind::SingleLine:
      return "SingleLine";
    case TargetKind::MultiLine:
      return "MultiLine";
    case TargetKind::BareCaret:
      return "BareCaret";
  }
  return "?";
}

// These words also become TypeReport::reason for an outcome other than typed.
std::string_view outcome_word(TypeOutcome outcome) {
  switch (outcome) {
    case TypeOutcome::typed:
      return "typed";
    case TypeOutcome::no_focus:
      return "no_focus";
    case TypeOutcome::app_changed:
      return "app_changed";
    case TypeOutcome::untrusted:
      return "untrusted";
  }
  return "?";
}

std::string_view presentation_app_name(PresentationApp app) {
  switch (app) {
    case PresentationApp::PowerPoint:
      return "PowerPoint";
    case PresentationApp::Keynote:
      return "Keynote";
    case PresentationApp::Chromium:
      return "Chromium";
  }
  return "?";
}

}  // namespace zuli
