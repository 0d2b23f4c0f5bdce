/*
 * Looks up a member name of the Features, Diagnostics or DiagEvents record in that record's field
 * table. One shared template does the search, and the three exported functions each apply it to
 * their record. The result is either the field's position or the unknown-field error text that
 * names the record's expected fields.
 */
#include "protocol/records_feature.hpp"

#include "json/utf8.hpp"
#include "protocol/codec.hpp"

namespace zuli::protocol {

namespace {

template <class R>
std::expected<std::size_t, std::string> match_key(std::string_view key) {
  const detail::RecordTable& table = detail::record_table<R>();
  // The first field whose name equals the key wins, so for Features "remote_access" gives 2, after
  // tv_remote (0) and command_intent (1).
  for (std::size_t f = 0; f < table.fields.size(); ++f)
    if (table.fields[f].name == key) return f;
  // On a miss, the error quotes the key and then lists the fields the record does accept.
  std::string error = "unknown field `";
  append_utf8_lossy(error, key);
  error.append("`, expected ");
  error.append(table.expected_fields);
  return std::unexpected(std::move(error));
}

}  // namespace

std::expected<std::size_t, std::string> match_features_key(std::string_view key) {
  return match_key<Features>(key);
}

std::expected<std::size_t, std::string> match_diagnostics_key(std::string_view key) {
  return match_key<Diagnostics>(key);
}

std::expected<std::size_t, std::string> match_diag_events_key(std::string_view key) {
  return match_key<DiagEvents>(key);
}

}  // namespace zuli::protocol
