// Word learning, practice and command results: "utt_words", "term_learn", "term_learned",
// "term_unlearn", "term_hint", "practice_arm", "practice_armed", "practice_result",
// "command_result".
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

// The language of the vocabulary; unlike Lang it has no "auto".
enum class WordLang : std::uint8_t { En, Ko, Zh };
ZULI_ENUM_WORDS(WordLang, "en", "ko", "zh")

// Why a term was not learned.
enum class TermCode : std::uint8_t {
  TooManyWords,
  TooManyMishearings,
  TooManyPins,
  TooLong,
  Empty,
  Duplicate,
  NotFound,
  Unavailable,
};
ZULI_ENUM_WORDS(TermCode, "too_many_words", "too_many_mishearings", "too_many_pins", "too_long",
                "empty", "duplicate", "not_found", "unavailable")

// The vocabulary words that the recognition of one utterance used.
struct UttWords {
  std::string utt_id;
  std::vector<std::string> word_ids;
  std::optional<WordLang> lang;
  bool operator==(const UttWords&) const = default;
};
ZULI_RECORD(UttWords, utt_id, word_ids, lang)

// Asks the relay to learn a mishearing as a vocabulary term.
struct TermLearn {
  std::string heard;
  std::string meant;
  WordLang lang = WordLang::En;
  std::string req_id;
  bool operator==(const TermLearn&) const = default;
};
ZULI_RECORD(TermLearn, heard, meant, lang, req_id)

// The answer to one "term_learn". A `mishearing_id` read as null is written
// back as null; a missing one stays missing.
struct TermLearned {
  std::string req_id;
  bool ok = false;
  std::optional<std::string> word_id;
  Nullable<std::string> mishearing_id;
  std::optional<bool> created;
  std::optional<TermCode> code;
  bool operator==(const TermLearned&) const = default;
};
ZULI_RECORD(TermLearned, req_id, ok, word_id, mishearing_id, created, code)

// Undoes a learned term; `mishearing_id` is always written, null when absent.
struct TermUnlearn {
  std::string word_id;
  NullWhenAbsent<std::string> mishearing_id;
  bool remove_word = false;
  bool operator==(const TermUnlearn&) const = default;
};
ZULI_RECORD(TermUnlearn, word_id, mishearing_id, remove_word)

// The most used word ids of the application in front when an utterance starts.
struct TermHint {
  std::vector<std::string> word_ids;
  bool operator==(const TermHint&) const = default;
};
ZULI_RECORD(TermHint, word_ids)

// Arms or disarms the review card's practice.
struct PracticeArm {
  bool armed = false;
  bool operator==(const PracticeArm&) const = default;
};
ZULI_RECORD(PracticeArm, armed)

struct PracticeArmed {
  bool armed = false;
  bool operator==(const PracticeArmed&) const = default;
};
ZULI_RECORD(PracticeArmed, armed)

// What was recognised in a practice. "do_insert", "retype" and "type_again"
// have the same two members.
struct PracticeResult {
  std::string utt_id;
  std::string text;
  bool operator==(const PracticeResult&) const = default;
};
ZULI_RECORD(PracticeResult, utt_id, text)

// An utterance's text with an action word, a sureness flag and a confidence.
struct CommandResult {
  std::string utt_id;
  std::string text;
  std::optional<std::string> action;
  std::optional<bool> sure;
  std::optional<double> confidence;
  bool operator==(const CommandResult&) const = default;
};
ZULI_RECORD(CommandResult, utt_id, text, action, sure, confidence)

}  // namespace zuli::protocol
