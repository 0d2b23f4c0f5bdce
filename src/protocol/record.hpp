// What a relay record is made of: the field kinds the wire tells apart and the
// two macros that describe a record and an enumeration once, for the reader,
// the writer and the window value alike.
//
// Adding a record (see also README.md in this folder):
//   struct WindowDone {
//     std::uint32_t seq = 0;
//     bool ok = false;
//     std::optional<WindowReason> reason;
//     bool operator==(const WindowDone&) const = default;
//   };
//   ZULI_RECORD(WindowDone, seq, ok, reason)
//
// Members are listed in declaration order, which is the wire order. A member
// whose wire name is a C++ keyword gets a trailing underscore (`default_` is
// read and written as "default").
#pragma once

#include "json/value.hpp"

#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zuli::protocol {

// An unsigned 32-bit integer from 1 up; 0 is refused on reading ("a nonzero
// u32"). The holder keeps it non-zero.
struct NonZeroU32 {
  std::uint32_t value = 1;
  constexpr NonZeroU32() = default;
  constexpr NonZeroU32(std::uint32_t v) : value(v) {}
  constexpr operator std::uint32_t() const { return value; }
  bool operator==(const NonZeroU32&) const = default;
};

// An optional member that keeps apart "missing", `null` and a value: a `null`
// that was read is written back as `null`, a missing one stays missing.
template <class T>
struct Nullable {
  enum class State : std::uint8_t { Absent, Null, Present };
  State state = State::Absent;
  T value{};

  static Nullable absent() { return {}; }
  static Nullable null() { return {State::Null, T{}}; }
  static Nullable of(T v) { return {State::Present, std::move(v)}; }
  bool is_absent() const { return state == State::Absent; }
  bool is_null() const { return state == State::Null; }
  bool has_value() const { return state == State::Present; }
  bool operator==(const Nullable&) const = default;
};

// An optional member written as `null` when it holds nothing (on reading,
// missing and `null` both mean nothing).
template <class T>
struct NullWhenAbsent : std::optional<T> {
  using std::optional<T>::optional;
  using std::optional<T>::operator=;
  // Exact match, so that a record's defaulted == does not find std::optional's
  // mixed overloads ambiguous.
  friend bool operator==(const NullWhenAbsent& a, const NullWhenAbsent& b) {
    return static_cast<const std::optional<T>&>(a) == static_cast<const std::optional<T>&>(b);
  }
};

// A list that reads as empty when the member is missing (`null` is refused)
// and is left out when written empty.
template <class T>
struct DefaultedList : std::vector<T> {
  using std::vector<T>::vector;
  using std::vector<T>::operator=;
};

// A point: the JSON array [x, y] of two numbers.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

}  // namespace zuli::protocol

// Describes a record: its name for error texts ("struct Name") and its
// members in wire order.
#define ZULI_RECORD(Type, ...)                                                       \
  BOOST_DESCRIBE_STRUCT(Type, (), (__VA_ARGS__))                                     \
  [[maybe_unused]] inline constexpr std::string_view zuli_record_name(const Type*) { \
    return #Type;                                                                    \
  }

// A record that carries another record's fields under another kind (the
// "slide_ink" kind carries the record Ink): `struct SlideInk : Ink {};`
#define ZULI_RECORD_ALIAS(Type, Base)                                                \
  BOOST_DESCRIBE_STRUCT(Type, (Base), ())                                            \
  [[maybe_unused]] inline constexpr std::string_view zuli_record_name(const Type*) { \
    return zuli_record_name(static_cast<const Base*>(nullptr));                      \
  }

// Gives an enumeration its wire words, one per enumerator in declaration
// order: ZULI_ENUM_WORDS(Role, "phone", "desktop")
#define ZULI_ENUM_WORDS(Enum, ...)                                      \
  [[maybe_unused]] inline constexpr auto zuli_enum_words(const Enum*) { \
    return std::to_array<std::string_view>({__VA_ARGS__});              \
  }

namespace zuli::protocol {

template <class E>
concept WireEnum = std::is_enum_v<E> && requires {
  zuli_enum_words(static_cast<const E*>(nullptr));
};

template <class E>
requires WireEnum<E>
constexpr std::string_view enum_word(E value) {
  constexpr auto words = zuli_enum_words(static_cast<const E*>(nullptr));
  auto i = static_cast<std::size_t>(value);
  return i < words.size() ? words[i] : std::string_view{};
}

template <class E>
requires WireEnum<E>
constexpr std::optional<E> enum_from_word(std::string_view word) {
  constexpr auto words = zuli_enum_words(static_cast<const E*>(nullptr));
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace zuli::protocol
