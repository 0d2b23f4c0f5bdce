// Word learning, practice and command results: "utt_words", "term_learn", "term_learned",
// "term_unlearn", "term_hint", "practice_arm", "practice_armed", "practice_result",
// "command_result". Placeholders until their fields are described: each kind is refused on reading
// and cannot be written. To describe one, replace its line with the record and its ZULI_RECORD line
// (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct UttWords : Placeholder {};
struct TermLearn : Placeholder {};
struct TermLearned : Placeholder {};
struct TermUnlearn : Placeholder {};
struct TermHint : Placeholder {};
struct PracticeArm : Placeholder {};
struct PracticeArmed : Placeholder {};
struct PracticeResult : Placeholder {};
struct CommandResult : Placeholder {};

}  // namespace zuli::protocol
