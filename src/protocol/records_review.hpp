// Review, insertion and timing: "review", "do_insert", "inserted", "retype", "retyped",
// "timing_mark", "phone_timings". Placeholders until their fields are described: each kind is
// refused on reading and cannot be written. To describe one, replace its line with the record and
// its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct Review : Placeholder {};
struct DoInsert : Placeholder {};
struct Inserted : Placeholder {};
struct Retype : Placeholder {};
struct Retyped : Placeholder {};
struct TimingMark : Placeholder {};
struct PhoneTimings : Placeholder {};

}  // namespace zuli::protocol
