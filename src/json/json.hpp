// The strict JSON reader and the compact writer.
#pragma once

#include "json/value.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zuli::json {

enum class ErrorCategory { Syntax, Data, Eof };
std::string_view category_name(ErrorCategory category);  // "Syntax", "Data", "Eof"

struct Error {
  ErrorCategory category = ErrorCategory::Syntax;
  std::string text;      // the full text, position suffix included where there is one
  std::size_t line = 0;  // 0 when the error carries no position
  std::size_t column = 0;
};

// Reads one JSON text (white space around it allowed). Members stay in order,
// repeated keys included; nesting deeper than 128 is refused.
std::expected<Value, Error> parse(std::string_view text);

// Compact text: no white space, members in their order, the number and string
// forms of the wire rules. Text that is not well-formed UTF-8 is written with
// each ill-formed part replaced by U+FFFD, so the output is always valid.
std::string write(const Value& value);
void write_to(std::string& out, const Value& value);
void write_string_to(std::string& out, std::string_view text);
void write_f64_to(std::string& out, double value);

// Orders the members of every object, nested ones included, by name in byte
// order (a name that is a prefix of another comes first); members of the same
// name keep their order.
void sort_members_by_name(Value& value);

// Removes every member of an object, nested ones included, whose name occurs
// again later in the same object: a repeated key keeps its last value, in the
// place of its last occurrence.
void keep_last_members(Value& value);

}  // namespace zuli::json
