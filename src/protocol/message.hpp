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

// Every kind in its fixed order: its MessageType enumerator, the record it
// carries and its wire name. MessageType, kMessageTypeNames and Message::Body
// are all made from this one list.
#define ZULI_MESSAGE_KINDS(X)                              \
  X(Hello, Hello, "hello")                                 \
  X(Welcome, Welcome, "welcome")                           \
  X(PairRequest, PairRequest, "pair_request")              \
  X(PairResult, PairResult, "pair_result")                 \
  X(Desktops, Desktops, "desktops")                        \
  X(SelectDesktop, SelectDesktop, "select_desktop")        \
  X(Unpair, Unpair, "unpair")                              \
  X(UttStart, UttStart, "utt_start")                       \
  X(UttStarted, UttStarted, "utt_started")                 \
  X(UttEnd, UttEnd, "utt_end")                             \
  X(UttCancel, UttCancel, "utt_cancel")                    \
  X(UserCancel, UserCancel, "user_cancel")                 \
  X(LiveView, LiveView, "live_view")                       \
  X(Preview, Preview, "preview")                           \
  X(UttWords, UttWords, "utt_words")                       \
  X(TermLearn, TermLearn, "term_learn")                    \
  X(TermLearned, TermLearned, "term_learned")              \
  X(TermUnlearn, TermUnlearn, "term_unlearn")              \
  X(TermHint, TermHint, "term_hint")                       \
  X(PracticeArm, PracticeArm, "practice_arm")              \
  X(PracticeArmed, PracticeArmed, "practice_armed")        \
  X(PracticeResult, PracticeResult, "practice_result")     \
  X(CommandResult, CommandResult, "command_result")        \
  X(Review, Review, "review")                              \
  X(Decide, Decide, "decide")                              \
  X(DoInsert, DoInsert, "do_insert")                       \
  X(Inserted, Inserted, "inserted")                        \
  X(Retype, Retype, "retype")                              \
  X(Retyped, Retyped, "retyped")                           \
  X(Status, Status, "status")                              \
  X(TimingMark, TimingMark, "timing_mark")                 \
  X(PhoneTimings, PhoneTimings, "phone_timings")           \
  X(Features, Features, "features")                        \
  X(Diagnostics, Diagnostics, "diagnostics")               \
  X(SetDiagnostics, SetDiagnostics, "set_diagnostics")     \
  X(DiagEvents, DiagEvents, "diag_events")                 \
  X(DiagEventsSaved, DiagEventsSaved, "diag_events_saved") \
  X(RemoteState, RemoteState, "remote_state")              \
  X(SetRemote, SetRemote, "set_remote")                    \
  X(PointerMove, PointerMove, "pointer_move")              \
  X(PointerClick, PointerClick, "pointer_click")           \
  X(PointerButton, PointerButton, "pointer_button")        \
  X(PointerStream, PointerStream, "pointer_stream")        \
  X(TypeAgain, TypeAgain, "type_again")                    \
  X(PointerScroll, PointerScroll, "pointer_scroll")        \
  X(KeyPress, KeyPress, "key_press")                       \
  X(KeyResult, KeyResult, "key_result")                    \
  X(SlideKey, SlideKey, "slide_key")                       \
  X(SlideResult, SlideResult, "slide_result")              \
  X(SlidePictureAsk, SlidePictureAsk, "slide_picture_ask") \
  X(SlidePicture, SlidePicture, "slide_picture")           \
  X(Caps, Caps, "caps")                                    \
  X(DesktopCaps, DesktopCaps, "desktop_caps")              \
  X(PhoneIdentity, PhoneIdentity, "phone_identity")        \
  X(PhonePresent, PhonePresent, "phone_present")           \
  X(PhoneApprove, PhoneApprove, "phone_approve")           \
  X(PhoneApproved, PhoneApproved, "phone_approved")        \
  X(AwayState, AwayState, "away_state")                    \
  X(AwayOpen, AwayOpen, "away_open")                       \
  X(AwayOpened, AwayOpened, "away_opened")                 \
  X(AwayClose, AwayClose, "away_close")                    \
  X(AwayClosed, AwayClosed, "away_closed")                 \
  X(AwayPictureAsk, AwayPictureAsk, "away_picture_ask")    \
  X(AwayPicture, AwayPicture, "away_picture")              \
  X(AwayPointer, AwayPointer, "away_pointer")              \
  X(AwayTap, AwayTap, "away_tap")                          \
  X(AwayDrag, AwayDrag, "away_drag")                       \
  X(AwayPoint, AwayPoint, "away_point")                    \
  X(AwayScroll, AwayScroll, "away_scroll")                 \
  X(AwayKey, AwayKey, "away_key")                          \
  X(AwayText, AwayText, "away_text")                       \
  X(AwayResult, AwayResult, "away_result")                 \
  X(WindowDo, WindowDo, "window_do")                       \
  X(WindowDone, WindowDone, "window_done")                 \
  X(SlideDraw, SlideDraw, "slide_draw")                    \
  X(SlideScreenNext, SlideScreenNext, "slide_screen_next") \
  X(SlideScreens, SlideScreens, "slide_screens")           \
  X(SlideInk, SlideInk, "slide_ink")                       \
  X(SlideShape, SlideShape, "slide_shape")                 \
  X(SlideShapeSet, SlideShapeSet, "slide_shape_set")       \
  X(SlideStrokeSet, SlideStrokeSet, "slide_stroke_set")    \
  X(SlideMarkDelete, SlideMarkDelete, "slide_mark_delete") \
  X(ShowKey, ShowKey, "show_key")                          \
  X(ShowResult, ShowResult, "show_result")                 \
  X(Presenter, Presenter, "presenter")                     \
  X(PresenterNote, PresenterNote, "presenter_note")        \
  X(PresenterClear, PresenterClear, "presenter_clear")     \
  X(PresenterLayer, PresenterLayer, "presenter_layer")     \
  X(DrawMode, DrawMode, "draw_mode")                       \
  X(Ink, Ink, "ink")                                       \
  X(InkShape, InkShape, "ink_shape")                       \
  X(InkUndo, InkUndo, "ink_undo")                          \
  X(DrawPen, DrawPen, "draw_pen")                          \
  X(Error, ErrorMsg, "error")

enum class MessageType : std::uint8_t {
#define ZULI_KIND_ENUMERATOR(kind, record, wire) kind,
  ZULI_MESSAGE_KINDS(ZULI_KIND_ENUMERATOR)
#undef ZULI_KIND_ENUMERATOR
};

// Wire names, indexed by MessageType.
inline constexpr auto kMessageTypeNames = std::to_array<std::string_view>({
#define ZULI_KIND_WIRE_NAME(kind, record, wire) wire,
    ZULI_MESSAGE_KINDS(ZULI_KIND_WIRE_NAME)
#undef ZULI_KIND_WIRE_NAME
});

inline constexpr std::size_t kMessageTypeCount = kMessageTypeNames.size();

namespace detail {
// Whether a row of the list reads as one kind: the wire name is the
// enumerator in snake case ("PairRequest", "pair_request"), and the record is
// named as the enumerator (the error record, whose plain name is taken, adds
// "Msg"). Plain loops over the characters: this runs for every kind in every
// unit that includes this header.
constexpr bool kind_row_agrees(const char* kind, const char* record, const char* wire) {
  for (const char* c = kind; *c != '\0'; ++c) {
    bool upper = *c >= 'A' && *c <= 'Z';
    if (upper && c != kind && *wire++ != '_') return false;
    if (*wire++ != (upper ? *c - 'A' + 'a' : *c)) return false;
  }
  const char* r = record;
  for (const char* c = kind; *c != '\0'; ++c)
    if (*r++ != *c) return false;
  return *wire == '\0' &&
         (*r == '\0' || (r[0] == 'M' && r[1] == 's' && r[2] == 'g' && r[3] == '\0'));
}
// A row whose columns were shifted or swapped with another's stops the build
// here.
#define ZULI_KIND_ROW_CHECK(kind, record, wire) \
  static_assert(kind_row_agrees(#kind, #record, wire), "message kind " #kind ": row disagrees");
ZULI_MESSAGE_KINDS(ZULI_KIND_ROW_CHECK)
#undef ZULI_KIND_ROW_CHECK

// std::variant of the types after the first, so that a list can put a comma
// before each type.
template <class First, class... Rest>
struct variant_of_rest {
  using type = std::variant<Rest...>;
};
#define ZULI_KIND_RECORD(kind, record, wire) , record
using MessageBody = variant_of_rest<void ZULI_MESSAGE_KINDS(ZULI_KIND_RECORD)>::type;
#undef ZULI_KIND_RECORD
}  // namespace detail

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
  using Body = detail::MessageBody;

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
