// The relay protocol's message: one JSON object per frame, tagged by its
// "type" member, in one of 94 kinds. Each kind carries one record, described
// once in the records_*.hpp headers; that description drives reading,
// writing and the value handed to the windows.
#pragma once

#include "json/json.hpp"
#include "protocol/records_approval.hpp"
#include "protocol/records_dictation.hpp"
#include "protocol/records_feature.hpp"
#include "protocol/records_picture.hpp"
#include "protocol/records_pointer_key.hpp"
#include "protocol/records_presenter.hpp"
#include "protocol/records_remote_input.hpp"
#include "protocol/records_review.hpp"
#include "protocol/records_session.hpp"
#include "protocol/records_slide.hpp"
#include "protocol/records_slide_draw.hpp"
#include "protocol/records_view.hpp"
#include "protocol/records_vocabulary.hpp"
#include "protocol/records_window.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zuli::protocol {

// The kinds in their fixed order; the same order as Message::Body.
enum class MessageType : std::uint8_t {
  Hello,
  Welcome,
  PairRequest,
  PairResult,
  Desktops,
  SelectDesktop,
  Unpair,
  UttStart,
  UttStarted,
  UttEnd,
  UttCancel,
  UserCancel,
  LiveView,
  Preview,
  UttWords,
  TermLearn,
  TermLearned,
  TermUnlearn,
  TermHint,
  PracticeArm,
  PracticeArmed,
  PracticeResult,
  CommandResult,
  Review,
  Decide,
  DoInsert,
  Inserted,
  Retype,
  Retyped,
  Status,
  TimingMark,
  PhoneTimings,
  Features,
  Diagnostics,
  SetDiagnostics,
  DiagEvents,
  DiagEventsSaved,
  RemoteState,
  SetRemote,
  PointerMove,
  PointerClick,
  PointerButton,
  PointerStream,
  TypeAgain,
  PointerScroll,
  KeyPress,
  KeyResult,
  SlideKey,
  SlideResult,
  SlidePictureAsk,
  SlidePicture,
  Caps,
  DesktopCaps,
  PhoneIdentity,
  PhonePresent,
  PhoneApprove,
  PhoneApproved,
  AwayState,
  AwayOpen,
  AwayOpened,
  AwayClose,
  AwayClosed,
  AwayPictureAsk,
  AwayPicture,
  AwayPointer,
  AwayTap,
  AwayDrag,
  AwayPoint,
  AwayScroll,
  AwayKey,
  AwayText,
  AwayResult,
  WindowDo,
  WindowDone,
  SlideDraw,
  SlideScreenNext,
  SlideScreens,
  SlideInk,
  SlideShape,
  SlideShapeSet,
  SlideStrokeSet,
  SlideMarkDelete,
  ShowKey,
  ShowResult,
  Presenter,
  PresenterNote,
  PresenterClear,
  PresenterLayer,
  DrawMode,
  Ink,
  InkShape,
  InkUndo,
  DrawPen,
  Error,
};

inline constexpr std::size_t kMessageTypeCount = 94;

// Wire names, indexed by MessageType.
inline constexpr std::array<std::string_view, kMessageTypeCount> kMessageTypeNames = {
    "hello",
    "welcome",
    "pair_request",
    "pair_result",
    "desktops",
    "select_desktop",
    "unpair",
    "utt_start",
    "utt_started",
    "utt_end",
    "utt_cancel",
    "user_cancel",
    "live_view",
    "preview",
    "utt_words",
    "term_learn",
    "term_learned",
    "term_unlearn",
    "term_hint",
    "practice_arm",
    "practice_armed",
    "practice_result",
    "command_result",
    "review",
    "decide",
    "do_insert",
    "inserted",
    "retype",
    "retyped",
    "status",
    "timing_mark",
    "phone_timings",
    "features",
    "diagnostics",
    "set_diagnostics",
    "diag_events",
    "diag_events_saved",
    "remote_state",
    "set_remote",
    "pointer_move",
    "pointer_click",
    "pointer_button",
    "pointer_stream",
    "type_again",
    "pointer_scroll",
    "key_press",
    "key_result",
    "slide_key",
    "slide_result",
    "slide_picture_ask",
    "slide_picture",
    "caps",
    "desktop_caps",
    "phone_identity",
    "phone_present",
    "phone_approve",
    "phone_approved",
    "away_state",
    "away_open",
    "away_opened",
    "away_close",
    "away_closed",
    "away_picture_ask",
    "away_picture",
    "away_pointer",
    "away_tap",
    "away_drag",
    "away_point",
    "away_scroll",
    "away_key",
    "away_text",
    "away_result",
    "window_do",
    "window_done",
    "slide_draw",
    "slide_screen_next",
    "slide_screens",
    "slide_ink",
    "slide_shape",
    "slide_shape_set",
    "slide_stroke_set",
    "slide_mark_delete",
    "show_key",
    "show_result",
    "presenter",
    "presenter_note",
    "presenter_clear",
    "presenter_layer",
    "draw_mode",
    "ink",
    "ink_shape",
    "ink_undo",
    "draw_pen",
    "error",
};

class Message;

namespace detail {
// The index of record R among Message::Body's alternatives, or
// kMessageTypeCount when R is none of them (defined after Message).
template <class R, std::size_t... I>
constexpr std::size_t body_index(std::index_sequence<I...>);
template <class R>
inline constexpr bool is_message_record =
    body_index<R>(std::make_index_sequence<kMessageTypeCount>{}) < kMessageTypeCount;
}  // namespace detail

class Message {
 public:
  using Body = std::variant<
      Hello, Welcome, PairRequest, PairResult, Desktops, SelectDesktop, Unpair, UttStart,
      UttStarted, UttEnd, UttCancel, UserCancel, LiveView, Preview, UttWords, TermLearn,
      TermLearned, TermUnlearn, TermHint, PracticeArm, PracticeArmed, PracticeResult, CommandResult,
      Review, Decide, DoInsert, Inserted, Retype, Retyped, Status, TimingMark, PhoneTimings,
      Features, Diagnostics, SetDiagnostics, DiagEvents, DiagEventsSaved, RemoteState, SetRemote,
      PointerMove, PointerClick, PointerButton, PointerStream, TypeAgain, PointerScroll, KeyPress,
      KeyResult, SlideKey, SlideResult, SlidePictureAsk, SlidePicture, Caps, DesktopCaps,
      PhoneIdentity, PhonePresent, PhoneApprove, PhoneApproved, AwayState, AwayOpen, AwayOpened,
      AwayClose, AwayClosed, AwayPictureAsk, AwayPicture, AwayPointer, AwayTap, AwayDrag, AwayPoint,
      AwayScroll, AwayKey, AwayText, AwayResult, WindowDo, WindowDone, SlideDraw, SlideScreenNext,
      SlideScreens, SlideInk, SlideShape, SlideShapeSet, SlideStrokeSet, SlideMarkDelete, ShowKey,
      ShowResult, Presenter, PresenterNote, PresenterClear, PresenterLayer, DrawMode, Ink, InkShape,
      InkUndo, DrawPen, ErrorMsg>;

  // The special members and the comparison are defined once, in message.cpp:
  // instantiated inline they cost every unit that copies a Message.
  Message();
  Message(const Message&);
  Message(Message&&) noexcept;
  Message& operator=(const Message&);
  Message& operator=(Message&&) noexcept;
  ~Message();

  // Any record makes the message of its kind: Message m = UttEnd{"u1"};
  // The record is placed with emplace: std::variant's own converting and
  // copying constructors instantiate a chain of constructors as long as the
  // kind's index, which over 94 kinds is thousands of functions per unit.
  // Only the records themselves convert. A constraint that asked whether
  // emplace accepts any R would, for R = std::expected<Message, E>, ask
  // whether a Message can be made from that expected, which std::expected's
  // own constructors answer by asking the same of Message again: clang
  // rejects that recursion.
  template <class R>
  requires detail::is_message_record<std::remove_cvref_t<R>> Message(R&& record) {
    body.template emplace<std::remove_cvref_t<R>>(std::forward<R>(record));
  }

  MessageType type() const { return static_cast<MessageType>(body.index()); }
  template <class R>
  const R* get_if() const {
    return std::get_if<R>(&body);
  }
  template <class R>
  R* get_if() {
    return std::get_if<R>(&body);
  }
  template <class R>
  bool is() const {
    return std::holds_alternative<R>(body);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), body);
  }

  bool operator==(const Message&) const;

  Body body;
};

namespace detail {
template <class R, std::size_t... I>
constexpr std::size_t body_index(std::index_sequence<I...>) {
  std::size_t index = kMessageTypeCount;
  ((std::is_same_v<R, std::variant_alternative_t<I, Message::Body>> ? (index = I) : 0), ...);
  return index;
}
}  // namespace detail

// The kind that carries record R.
template <class R>
constexpr MessageType message_type_of() {
  constexpr std::size_t index =
      detail::body_index<R>(std::make_index_sequence<kMessageTypeCount>{});
  static_assert(index < kMessageTypeCount, "not a message record");
  return static_cast<MessageType>(index);
}

constexpr std::string_view message_type_name(MessageType type) {
  return kMessageTypeNames[static_cast<std::size_t>(type)];
}
inline std::string_view message_type_name(const Message& message) {
  return message_type_name(message.type());
}

// The kind of a wire name, matched exactly; otherwise the Data error
// "unknown variant `{}`, expected one of ..." listing every wire name.
std::expected<MessageType, json::Error> read_message_type(std::string_view wire_name);

// Reads the text of one frame. Every refusal is a value with its category;
// errors found in the text itself (and those about "type") end with
// " at line {} column {}", errors of the record do not.
std::expected<Message, json::Error> read_message(std::string_view text);

// Reads a message from a JSON value (a window's message) under the same rules;
// no error carries a position.
std::expected<Message, json::Error> read_message_value(const json::Value& value);

// The compact text of a message: "type" first, then the record's members in
// declaration order. Every kind is described, so writing does not fail; the
// error side is kept for callers that drop a message they cannot write.
std::expected<std::string, std::string> write_message(const Message& message);

// The value handed to the windows: the "type" member and exactly the members
// that write_message writes, every object's members (nested ones and kept JSON
// included) ordered by name in byte order.
std::expected<json::Value, std::string> message_to_value(const Message& message);

}  // namespace zuli::protocol
