#include "protocol/records_feature.hpp"

#include "protocol/codec.hpp"

namespace zuli::protocol {

namespace {

// Appends the bytes as UTF-8, each maximal ill-formed part replaced by U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= need && i + k < bytes.size(); ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!fits) break;
    }
    if (k == need + 1) {
      out.append(bytes.substr(i, k));
    } else {
      out.append(kReplacement);
    }
    i += k;
  }
}

template <class R>
std::expected<std::size_t, std::string> match_key(std::string_view key) {
  const detail::RecordTable& table = detail::record_table<R>();
  for (std::size_t f = 0; f < table.fields.size(); ++f)
    if (table.fields[f].name == key) return f;
  std::string error = "unknown field `";
  append_lossy_utf8(error, key);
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
