// The typing commands: put dictated text into the application remembered for
// the current utterance, correct it, take it back, and tell whether the focus
// takes typing. Around each typing they keep the typing count, the typed mark
// and recent_typings in Core, record one diagnostics event per attempt and
// answer an outcome word. Log target zuli_desktop_lib::commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_bodies.hpp"
#include "platform/platform.hpp"
#include "util/clock.hpp"

namespace zuli {

// Largest erase type_text accepts with a correction.
inline constexpr std::uint64_t kLongestCorrection = 40;
// A correction needs a successful typing of the same utterance at most this
// long ago; older recent_typings entries are dropped.
inline constexpr std::chrono::seconds kCorrectionWindow{5};
// Largest erase of take_back and retype_text.
inline constexpr std::uint64_t kLongestTakeBack = 300;
// take_back_refused logs a longer reason as "other".
inline constexpr std::size_t kLongestLoggedReason = 32;

class DesktopTypingCommands final : public TypingCommands {
 public:
  explicit DesktopTypingCommands(std::shared_ptr<const Clock> clock = system_clock());

  CommandResult type_text(Core& core, const std::string& utt_id, const std::string& text,
                          std::optional<std::uint64_t> erase) override;
  CommandResult type_again(Core& core, const std::string& utt_id, const std::string& text) override;
  CommandResult retype_text(Core& core, const std::string& utt_id, const std::string& text,
                            std::uint64_t erase) override;
  CommandResult take_back(Core& core, const std::string& utt_id, std::uint64_t erase) override;
  CommandResult probe_focus(Shell& app, Core& core, const std::string& utt_id) override;
  CommandResult take_back_refused(const std::string& utt_id, const std::string& reason) override;

  // The shared body of type_text and type_again (erase 0: no erasing).
  std::string typing_core(Core& core, const std::string& utt_id, std::string_view text,
                          std::uint64_t erase);

 private:
  std::shared_ptr<const Clock> clock_;
};

// The diagnostics of one typing attempt that reached the platform: the insert
// event, then the accessibility event (untrusted) or the typed follow-up (the
// accessibility event may come again, the input clock is raised).
void record_insert_outcome(Core& core, std::string_view utt_id, const TypeReport& report);
// The accessibility_missing event, at most once between two successful typings.
void record_accessibility_missing(Core& core);
// "take back {} refused: {}", the reason replaced by "other" unless it is at
// most 32 bytes of a-z and "_".
void log_take_back_refused(std::string_view utt_id, std::string_view reason);

}  // namespace zuli
