// The reader's intermediate form: one pass over the text produces a flat list
// of nodes (a tape) in document order. Readers that know the shape they expect
// (the relay message codec) walk the tape directly; `parse` builds a `Value`
// from it. Strings without escapes point into the text; escaped strings are
// decoded into the tape's own buffer. A reader may also take a member's value
// straight from the text (TapeHooks::take_member): the tape then holds one
// Taken node for it.
#pragma once

#include "json/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuli::json {

// Taken: a well-formed value that a hook read from the text itself; the tape
// knows nothing more of it.
enum class NodeKind : std::uint8_t {
  Null,
  False,
  True,
  U64,
  I64,
  F64,
  String,
  Array,
  Object,
  Taken
};

// Arrays and objects nested this deep are refused; one level less is read.
inline constexpr std::size_t kMaxDepth = 128;

struct Node {
  NodeKind kind = NodeKind::Null;
  // Bytes of a string, elements of an array, members of an object.
  std::uint32_t size = 0;
  // Index of the first node after this value and everything inside it.
  std::uint32_t next = 0;
  union {
    std::uint64_t u64;
    std::int64_t i64;
    double f64;
    const char* str;
  };
  Node() : u64(0) {}

  std::string_view text() const { return {str, size}; }
  bool is_container() const { return kind == NodeKind::Array || kind == NodeKind::Object; }
};

// Equality of short texts without a library call (member and kind names).
inline bool same_text(std::string_view a, const char* b, std::size_t b_size) {
  if (a.size() != b_size) return false;
  const char* x = a.data();
  auto load8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto load4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  // Sizes from 4 to 16 compare a head and a (possibly overlapping) tail.
  if (b_size >= 8 && b_size <= 16)
    return load8(x) == load8(b) && load8(x + b_size - 8) == load8(b + b_size - 8);
  if (b_size >= 4 && b_size < 8)
    return load4(x) == load4(b) && load4(x + b_size - 4) == load4(b + b_size - 4);
  for (std::size_t i = 0; i < b_size; ++i)
    if (x[i] != b[i]) return false;
  return true;
}
inline bool same_text(std::string_view a, std::string_view b) {
  return same_text(a, b.data(), b.size());
}

// An object's members are laid out as a key node (always a String) followed by
// the value's nodes; an array's elements follow it one after another.
struct Tape {
  std::vector<Node> nodes;
  std::string scratch;  // decoded escaped strings; reserved once so pointers stay put

  void clear() {
    nodes.clear();
    scratch.clear();
  }
  const Node& operator[](std::uint32_t i) const { return nodes[i]; }
};

// Error positions: `consumed` bytes of the text have been read; the line and
// column are those of the last byte read (column 0 before the first byte of a
// line).
Error syntax_error_at(std::string_view text, std::size_t consumed, ErrorCategory category,
                      std::string_view message);

// Called while the outermost value is read, so that a reader can check one
// member (or the first element) as it is met, in the order of the text. Each
// returns an error to stop.
class TapeHooks {
 public:
  explicit TapeHooks(std::string_view watched_key) : watched_key_(watched_key) {}
  virtual ~TapeHooks() = default;
  // The outermost object's members with this key are the ones reported.
  std::string_view watched_key() const { return watched_key_; }
  // A watched member: its key is read, its value starts at `value_pos`.
  virtual std::optional<Error> before_member(const Tape& tape, std::uint32_t key_node,
                                             std::size_t value_pos) = 0;
  // The watched member's value has been read; `end_pos` is just past it.
  virtual std::optional<Error> after_member(const Tape& tape, std::uint32_t key_node,
                                            std::uint32_t value_node, std::size_t end_pos) = 0;
  // Any other member of the outermost object, before its value is read: a
  // hook that reads the value from the text itself gives the offset just past
  // it, and must take only a well-formed value in which the reading of the
  // record finds no fault. Nothing: the tape reads the value as usual.
  virtual std::optional<std::size_t> take_member(const Tape& tape, std::uint32_t key_node,
                                                 std::size_t value_pos);
  // The first element of the outermost array is starting at `value_pos`.
  virtual std::optional<Error> before_first_element(std::size_t value_pos) = 0;
  // The first element of the outermost array has been read.
  virtual std::optional<Error> after_first_element(const Tape& tape, std::uint32_t value_node,
                                                   std::size_t end_pos) = 0;

 private:
  std::string_view watched_key_;
};

struct TapeResult {
  std::size_t end_pos = 0;    // just past the value
  std::size_t close_pos = 0;  // for a container: the offset of its closing bracket
};

// Reads one value starting at `pos` (white space before it skipped); does not
// look at what follows it. Appends to `tape`.
std::expected<TapeResult, Error> read_tape(std::string_view text, std::size_t pos, Tape& tape,
                                           TapeHooks* hooks = nullptr);

// An array of plain strings: each element printable ASCII without '"', '\\'
// or escapes, white space allowed between the tokens. `end_pos` is just past
// the closing bracket.
struct PlainStrings {
  std::size_t count = 0;
  std::size_t end_pos = 0;
};
// The array starting at `pos`, when it is one of plain strings; nothing for
// any other text, well-formed or not.
std::optional<PlainStrings> scan_plain_strings(std::string_view text, std::size_t pos);
// Appends the elements of the array at `pos`, which scan_plain_strings took.
void append_plain_strings(std::string_view text, std::size_t pos, std::size_t count,
                          std::vector<std::string>& out);

// Skips JSON white space from `pos`.
std::size_t skip_white_space(std::string_view text, std::size_t pos);

// Builds a Value from the node at `index` (and everything inside it).
Value tape_to_value(const Tape& tape, std::uint32_t index);

}  // namespace zuli::json
