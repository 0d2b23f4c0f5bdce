/*
 * Converts relay messages between text or a json::Value and the Message variant, and back again.
 * Text is parsed into a per-thread tape while EnvelopeHooks checks the "type" member as soon as it
 * is met and may start the record early, so that lists of strings are read straight from the text.
 * The kind's index then picks, from constant tables of KindCodec functions, the starter and
 * reading table that read_record uses. Writing appends a cached `{"type":"<name>"` prefix and then
 * the kind's members, and the window value adds "type" before sorting its members. The alternative
 * order of Message::Body serves as the MessageType value and as the index into kMessageTypeNames.
 */
#include "protocol/message.hpp"

#include "json/json.hpp"
#include "json/tape.hpp"
#include "protocol/kind_codec.hpp"

namespace zuli::protocol {

namespace {

// Copying and moving go through a table of one function per kind, each
// placing the record with emplace (see the converting constructor).
using Body = Message::Body;

// Called only through the table slot for from.index(), so get_if returns a non-null pointer.
template <std::size_t I>
void copy_kind(Body& to, const Body& from) {
  to.template emplace<I>(*std::get_if<I>(&from));
}
template <std::size_t I>
void move_kind(Body& to, Body& from) {
  to.template emplace<I>(std::move(*std::get_if<I>(&from)));
}
template <std::size_t... I>
constexpr auto copy_table(std::index_sequence<I...>) {
  return std::array<void (*)(Body&, const Body&), sizeof...(I)>{&copy_kind<I>...};
}
template <std::size_t... I>
constexpr auto move_table(std::index_sequence<I...>) {
  return std::array<void (*)(Body&, Body&), sizeof...(I)>{&move_kind<I>...};
}
// There is one table slot per kind, so MessageType values and Body alternatives must match one for
// one.
static_assert(std::variant_size_v<Body> == kMessageTypeCount);
constexpr auto kCopyKind = copy_table(std::make_index_sequence<kMessageTypeCount>{});
constexpr auto kMoveKind = move_table(std::make_index_sequence<kMessageTypeCount>{});

}  // namespace

Message::Message() = default;
// body starts out default-constructed, and the emplace replaces it. A valueless source leaves it
// at that default.
Message::Message(const Message& other) {
  if (!other.body.valueless_by_exception()) kCopyKind[other.body.index()](body, other.body);
}
// The source keeps its kind, holding a moved-from record.
Message::Message(Message&& other) noexcept {
  if (!other.body.valueless_by_exception()) kMoveKind[other.body.index()](body, other.body);
}
Message& Message::operator=(const Message& other) {
  // Copies into a temporary and then moves it in, so a copy that throws leaves *this as it was.
  if (this != &other) *this = Message(other);
  return *this;
}
Message& Message::operator=(Message&& other) noexcept {
  // Moving from a valueless source leaves *this unchanged.
  if (this != &other && !other.body.valueless_by_exception()) {
    kMoveKind[other.body.index()](body, other.body);
  }
  return *this;
}
Message::~Message() = default;
bool Message::operator==(const Message&) const = default;

namespace {

using detail::KindCodec;
using detail::kNoNode;
using detail::ReadContext;
using detail::RecordSpan;
using json::ErrorCategory;
using json::NodeKind;

constexpr std::string_view kTagName = "type";
constexpr std::string_view kMessageWords = "internally tagged enum Message";
constexpr std::string_view kTagWords = "variant identifier";

// Only the category and the text are set; the other fields keep their defaults.
json::Error data_error(std::string text) {
  json::Error e;
  e.category = ErrorCategory::Data;
  e.text = std::move(text);
  return e;
}

const std::string& all_type_names() {
  static const std::string list = detail::name_list(kMessageTypeNames);
  return list;
}

// The wire names in an open-addressing table keyed by an FNV-1a hash.
class TypeIndex {
 public:
  TypeIndex() {
    slots_.fill(kEmpty);
    for (std::size_t i = 0; i < kMessageTypeCount; ++i) {
      std::size_t s = hash(kMessageTypeNames[i]) & kMask;
      while (slots_[s] != kEmpty) s = (s + 1) & kMask;
      slots_[s] = static_cast<std::uint8_t>(i);
    }
  }
  std::optional<MessageType> find(std::string_view name) const {
    // The loop ends only at a match or at an empty slot, so it relies on the table always having a
    // free slot, which holds while there are fewer kinds than slots.
    for (std::size_t s = hash(name) & kMask;; s = (s + 1) & kMask) {
      std::uint8_t i = slots_[s];
      if (i == kEmpty) return std::nullopt;
      if (json::same_text(kMessageTypeNames[i], name)) return static_cast<MessageType>(i);
    }
  }

 private:
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t kMask = kSlots - 1;
  static constexpr std::uint8_t kEmpty = 0xFF;
  // The FNV-1a offset basis and prime. The final xor folds the high bits down into the low eight
  // that kMask keeps.
  static std::uint32_t hash(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h ^ (h >> 16);
  }
  std::array<std::uint8_t, kSlots> slots_{};
};

// The index is built once, on first use.
std::optional<MessageType> find_type(std::string_view name) {
  static const TypeIndex index;
  return index.find(name);
}

// Reads like "unknown variant `x`, expected " followed by every kind's name.
std::string unknown_type_text(std::string_view name) {
  std::string text = "unknown variant `";
  text.append(name);
  text.append("`, expected ");
  text.append(all_type_names());
  return text;
}

std::string invalid_type_text(const json::Node& got, std::string_view expected) {
  std::string text = "invalid type: " + detail::received_words(got) + ", expected ";
  text.append(expected);
  return text;
}

// Any character other than '{' yields "sequence"; callers pass only '{' or '['.
std::string container_words(char c) {
  return c == '{' ? "map" : "sequence";
}

// The rules of the "type" member, one place for the text reader (which adds
// the position in the frame) and the value reader (which has none): its value
// is a string naming one of the kinds exactly, it stands once, and it is
// required (in the array form: the first element).
constexpr std::string_view kMissingTagText = "missing field `type`";
constexpr std::string_view kDuplicateTagText = "duplicate field `type`";

// A non-string tag is a type fault; a string must match a kind's name exactly, or it is refused as
// an unknown variant.
std::expected<MessageType, std::string> tag_kind(const json::Node& value) {
  if (value.kind != NodeKind::String) return std::unexpected(invalid_type_text(value, kTagWords));
  if (auto type = find_type(value.text())) return *type;
  return std::unexpected(unknown_type_text(value.text()));
}

// ---- per-kind record readers and writers, chosen by the kind's index ----

template <std::size_t I>
using KindCodecAt = KindCodec<std::variant_alternative_t<I, Message::Body>>;

using StartFn = void* (*)(Message&);
using TableFn = const detail::RecordTable& (*)();
using WriteFn = void (*)(std::string&, const Message&);
using ValueFn = void (*)(json::Object&, const Message&);

template <std::size_t... I>
constexpr std::array<StartFn, sizeof...(I)> make_starters(std::index_sequence<I...>) {
  return {&KindCodecAt<I>::start...};
}
template <std::size_t... I>
constexpr std::array<TableFn, sizeof...(I)> make_tables(std::index_sequence<I...>) {
  return {&KindCodecAt<I>::table...};
}
template <std::size_t... I>
constexpr std::array<WriteFn, sizeof...(I)> make_writers(std::index_sequence<I...>) {
  return {&KindCodecAt<I>::write...};
}
template <std::size_t... I>
constexpr std::array<ValueFn, sizeof...(I)> make_value_builders(std::index_sequence<I...>) {
  return {&KindCodecAt<I>::value...};
}

constexpr auto kStarters = make_starters(std::make_index_sequence<kMessageTypeCount>{});
constexpr auto kTables = make_tables(std::make_index_sequence<kMessageTypeCount>{});
constexpr auto kWriters = make_writers(std::make_index_sequence<kMessageTypeCount>{});
constexpr auto kValueBuilders = make_value_builders(std::make_index_sequence<kMessageTypeCount>{});

// `{"type":"<name>"` for every kind.
const std::array<std::string, kMessageTypeCount>& type_tags() {
  // write_string_to adds the quotes and escaping around the name. write_message appends the
  // members and the closing brace.
  static const auto tags = [] {
    std::array<std::string, kMessageTypeCount> t;
    for (std::size_t i = 0; i < kMessageTypeCount; ++i) {
      t[i] = "{\"type\":";
      json::write_string_to(t[i], kMessageTypeNames[i]);
    }
    return t;
  }();
  return tags;
}

// Checks the "type" member (or the array form's first element) as soon as it
// is met, so that the first fault in the text decides the error. Once the
// "type" member has named the kind, the record is started in `message` and
// the members after it that can be read straight from the text (long lists
// of strings) are, without a tape node per element.
class EnvelopeHooks final : public json::TapeHooks {
 public:
  // The base class is given the tag's name; the hooks below respond to the "type" member or to the
  // array form's first element.
  EnvelopeHooks(std::string_view text, Message& message)
      : TapeHooks(kTagName), text_(text), message_(message) {}

  std::optional<MessageType> type;
  // Set once the tag has been read; before_member uses it to catch a second "type" member.
  std::uint32_t type_key = kNoNode;
  // Set only when the kind's table has a field with read_text. Otherwise read_record starts the
  // record after parsing.
  void* record = nullptr;  // in `message`, once started

  // A second "type" member is refused at its value. A value that opens with { or [ is refused
  // before its contents are parsed, so that this is the first fault reported.
  std::optional<json::Error> before_member(const json::Tape&, std::uint32_t,
                                           std::size_t value_pos) override {
    if (type_key != kNoNode) return positioned(value_pos, kDuplicateTagText);
    if (value_pos < text_.size() && (text_[value_pos] == '{' || text_[value_pos] == '['))
      return container_tag(value_pos);
    return std::nullopt;
  }

  std::optional<json::Error> after_member(const json::Tape& tape, std::uint32_t key,
                                          std::uint32_t value, std::size_t end_pos) override {
    // Recorded before the tag is checked. A failed check stops the parse anyway.
    type_key = key;
    if (auto e = take_tag(tape[value], end_pos)) return e;
    const auto index = static_cast<std::size_t>(*type);
    table_ = &kTables[index]();
    if (table_->reads_text) record = kStarters[index](message_);
    return std::nullopt;
  }

  // Returns the offset just past a value read straight from the text; nullopt lets the tape parse
  // the value as usual. Members before "type" are never taken this way, because `record` is still
  // null then.
  std::optional<std::size_t> take_member(const json::Tape& tape, std::uint32_t key,
                                         std::size_t value_pos) override {
    if (record == nullptr) return std::nullopt;
    const json::Node& name = tape[key];
    for (const auto& f : table_->fields) {
      if (json::same_text(f.name, name.str, name.size))
        return f.read_text ? f.read_text(text_, value_pos, record) : std::nullopt;
    }
    return std::nullopt;
  }

  // The array form's first element is checked the same way as the "type" member.
  std::optional<json::Error> before_first_element(std::size_t value_pos) override {
    if (value_pos < text_.size() && (text_[value_pos] == '{' || text_[value_pos] == '['))
      return container_tag(value_pos);
    return std::nullopt;
  }

  std::optional<json::Error> after_first_element(const json::Tape& tape, std::uint32_t value,
                                                 std::size_t end_pos) override {
    return take_tag(tape[value], end_pos);
  }

  json::Error positioned(std::size_t consumed, std::string_view text) const {
    return json::syntax_error_at(text_, consumed, ErrorCategory::Data, text);
  }

 private:
  // The position is just past the bracket. For example, a "type" whose value starts with { gives
  // "invalid type: map, expected variant identifier".
  json::Error container_tag(std::size_t value_pos) const {
    return positioned(value_pos + 1, "invalid type: " + container_words(text_[value_pos]) +
                                         ", expected " + std::string(kTagWords));
  }

  std::optional<json::Error> take_tag(const json::Node& value, std::size_t end_pos) {
    auto kind = tag_kind(value);
    if (!kind) return positioned(end_pos, kind.error());
    type = *kind;
    return std::nullopt;
  }

  std::string_view text_;
  Message& message_;
  const detail::RecordTable* table_ = nullptr;
};

// One tape per thread, cleared on each call, so nodes from an earlier read on this thread are no
// longer valid once the next read starts.
json::Tape& scratch_tape() {
  thread_local json::Tape tape;
  tape.clear();
  return tape;
}

// Keeps a reading buffer from holding on to the memory of one huge frame.
void trim_scratch(json::Tape& tape) {
  // Limits of 16384 nodes and 1 MiB: a frame that needed 20000 nodes gives up its node memory,
  // while one with 10000 keeps it for reuse.
  constexpr std::size_t kKeepNodes = 1 << 14;
  constexpr std::size_t kKeepBytes = 1 << 20;
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  if (tape.nodes.capacity() > kKeepNodes) std::vector<json::Node>().swap(tape.nodes);
  if (tape.scratch.capacity() > kKeepBytes) std::string().swap(tape.scratch);
}

// Reads the record of the kind `type` into `out`, into the record already
// started there when `record` is given.
std::optional<json::Error> read_record(const json::Tape& tape, MessageType type,
                                       const RecordSpan& span, Message& out,
                                       void* record = nullptr) {
  const auto index = static_cast<std::size_t>(type);
  // When the hooks have already started the record, it is used as is. Starting it again would
  // emplace a fresh record and lose the lists read from the text.
  if (record == nullptr) record = kStarters[index](out);
  const detail::RecordTable& table = kTables[index]();
  ReadContext c{tape, {}};
  // The map form skips the "type" key; the array form reads the elements after the tag, in order.
  const bool read = span.object
                        ? detail::read_record_members(c, table, span.node, span.skip_key, record)
                        : detail::read_record_elements(c, table, span.first, span.count, record);
  if (!read) return data_error(std::move(c.error));
  return std::nullopt;
}

// Appends a Value to a tape, strings pointing into the value; refuses what is
// nested too deep.
bool value_to_tape(const json::Value& v, json::Tape& tape, std::size_t depth) {
  // The parent's slot is reserved before its children so that the tape stays in preorder: each
  // node comes before its subtree.
  auto index = static_cast<std::uint32_t>(tape.nodes.size());
  tape.nodes.emplace_back();
  json::Node n;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          n.kind = NodeKind::Null;
        } else if constexpr (std::is_same_v<T, bool>) {
          n.kind = x ? NodeKind::True : NodeKind::False;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          n.kind = NodeKind::U64;
          n.u64 = x;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          n.kind = NodeKind::I64;
          n.i64 = x;
        } else if constexpr (std::is_same_v<T, double>) {
          n.kind = NodeKind::F64;
          n.f64 = x;
        } else if constexpr (std::is_same_v<T, std::string>) {
          n.kind = NodeKind::String;
          n.str = x.data();
          n.size = static_cast<std::uint32_t>(x.size());
        } else if constexpr (std::is_same_v<T, json::Array>) {
          n.kind = NodeKind::Array;
          n.size = static_cast<std::uint32_t>(x.size());
        } else {
          n.kind = NodeKind::Object;
          n.size = static_cast<std::uint32_t>(x.size());
        }
      },
      v.storage());
  if (n.is_container()) {
    // The limit is checked before the children are added, so a value nested too deep is refused at
    // the level that first reaches kMaxDepth.
    if (depth + 1 >= json::kMaxDepth) return false;
    if (v.is_array()) {
      for (const auto& item : v.as_array())
        if (!value_to_tape(item, tape, depth + 1)) return false;
    } else {
      for (const auto& [key, item] : v.as_object()) {
        // Each key is a string node whose `next` is the node that follows it, the value's index,
        // because a key has no subtree.
        json::Node k;
        k.kind = NodeKind::String;
        k.str = key.data();
        k.size = static_cast<std::uint32_t>(key.size());
        k.next = static_cast<std::uint32_t>(tape.nodes.size() + 1);
        tape.nodes.push_back(k);
        if (!value_to_tape(item, tape, depth + 1)) return false;
      }
    }
  }
  // `next` points just past the subtree, matching the layout the readers walk.
  n.next = static_cast<std::uint32_t>(tape.nodes.size());
  // Written back by index, because emplace_back and push_back on the children may have moved the
  // nodes.
  tape.nodes[index] = n;
  return true;
}

}  // namespace

std::expected<MessageType, json::Error> read_message_type(std::string_view wire_name) {
  if (auto type = find_type(wire_name)) return *type;
  return std::unexpected(data_error(unknown_type_text(wire_name)));
}

std::expected<Message, json::Error> read_message(std::string_view text) {
  std::size_t pos = json::skip_white_space(text, 0);
  json::Tape& tape = scratch_tape();
  // Trims the scratch tape on every return path, including refusals.
  struct Trim {
    json::Tape& t;
    ~Trim() { trim_scratch(t); }
  } trim{tape};

  // For a top-level value that is not a map or sequence, the whole value is still parsed: a syntax
  // fault there wins, and otherwise its kind is named at its end, e.g. "invalid type: integer `5`,
  // expected internally tagged enum Message".
  if (pos < text.size() && text[pos] != '{' && text[pos] != '[') {
    auto r = json::read_tape(text, pos, tape);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::unexpected(json::syntax_error_at(text, r->end_pos, ErrorCategory::Data,
                                                 invalid_type_text(tape[0], kMessageWords)));
  }
  // One named result, returned as it is, so that the record is never moved.
  std::expected<Message, json::Error> message(std::in_place);
  // The hooks keep a reference to the message, so it must be constructed before the parse and must
  // not move afterward.
  EnvelopeHooks hooks(text, *message);
  auto r = json::read_tape(text, pos, tape, &hooks);
  if (!r) return std::unexpected(std::move(r.error()));

  const json::Node& top = tape[0];
  RecordSpan span;
  if (top.kind == NodeKind::Object) {
    // A map without a "type" member is refused at its closing brace.
    if (!hooks.type) return std::unexpected(hooks.positioned(r->close_pos, kMissingTagText));
    span.object = true;
    span.node = 0;
    span.skip_key = hooks.type_key;
  } else {
    // In the array form the hook has already checked the first element, so a non-empty array
    // always has `type` set here.
    if (top.size == 0) return std::unexpected(hooks.positioned(r->close_pos, kMissingTagText));
    span.object = false;
    // The elements after the tag: for ["<name>",1,2], `first` is the node of 1 and `count` is 2.
    span.first = tape[1].next;
    span.count = top.size - 1;
  }
  if (auto e = read_record(tape, *hooks.type, span, *message, hooks.record))
    return std::unexpected(std::move(*e));
  std::size_t end = json::skip_white_space(text, r->end_pos);
  // Anything other than white space after the value is a syntax fault, reported one character in.
  if (end < text.size())
    return std::unexpected(
        json::syntax_error_at(text, end + 1, ErrorCategory::Syntax, "trailing characters"));
  return message;
}

std::expected<Message, json::Error> read_message_value(const json::Value& value) {
  json::Tape& tape = scratch_tape();
  struct Trim {
    json::Tape& t;
    ~Trim() { trim_scratch(t); }
  } trim{tape};
  // Strings in the tape point into `value`, which outlives the tape's use here.
  if (!value_to_tape(value, tape, 0)) {
    json::Error e;
    e.text = "recursion limit exceeded";
    return std::unexpected(std::move(e));
  }
  const json::Node& top = tape[0];
  if (!top.is_container())
    return std::unexpected(data_error(invalid_type_text(top, kMessageWords)));

  RecordSpan span;
  // Starts out as the missing-tag refusal, so a map with no "type" member and an empty sequence
  // are both refused with it.
  std::expected<MessageType, std::string> type = std::unexpected(std::string(kMissingTagText));
  if (top.kind == NodeKind::Object) {
    span.object = true;
    // k is a key, k + 1 is its value, and the value's `next` is the following key.
    for (std::uint32_t k = 1; k < top.next; k = tape[k + 1].next) {
      if (tape[k].text() != kTagName) continue;
      // A second "type" member is refused, but a bad first tag stops the loop, so its fault is
      // reported before any duplicate.
      if (span.skip_key != kNoNode)
        return std::unexpected(data_error(std::string(kDuplicateTagText)));
      span.skip_key = k;
      type = tag_kind(tape[k + 1]);
      if (!type) break;
    }
  } else if (top.size > 0) {
    type = tag_kind(tape[1]);
    span.object = false;
    span.first = tape[1].next;
    span.count = top.size - 1;
  }
  if (!type) return std::unexpected(data_error(std::move(type.error())));
  std::expected<Message, json::Error> message(std::in_place);
  if (auto e = read_record(tape, *type, span, *message)) return std::unexpected(std::move(*e));
  return message;
}

// body.index() picks both the cached tag and the writer. Members are written with a leading comma,
// so a kind with no present members gives {"type":"<name>"}.
std::expected<std::string, std::string> write_message(const Message& message) {
  const std::size_t index = message.body.index();
  // One named result, returned once, so that the text is never copied.
  std::expected<std::string, std::string> result(std::in_place);
  std::string& out = *result;
  out.reserve(128);
  out.append(type_tags()[index]);
  kWriters[index](out, message);
  out.push_back('}');
  return result;
}

std::expected<json::Value, std::string> message_to_value(const Message& message) {
  const std::size_t index = message.body.index();
  json::Object members;
  members.emplace_back("type", std::string(kMessageTypeNames[index]));
  kValueBuilders[index](members, message);
  json::Value value(std::move(members));
  // Sorting by name puts "type" among the record's members in name order rather than first.
  json::sort_members_by_name(value);
  return value;
}

}  // namespace zuli::protocol
