// read_message and write_message against nlohmann::json's parse and dump on
// the same frames: one realistic frame per kind, and one 200 KB frame carrying
// a long text. simdjson's DOM parse of the same frames is the reference
// column: the practical limit of JSON parsing on the machine (it only builds
// a DOM, without the wire rules or records). A frame of the largest size the
// relay link takes, a "utt_words" with half a million word ids, is read into
// its record and set against simdjson parsing the same bytes into the same
// std::vector<std::string>. Prints the ratios at the end.
#include "../ratio_reporter.hpp"
#include "protocol/codec.hpp"
#include "protocol/message.hpp"

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zuli::protocol;

// The hand-written frames; add_generated reads each one to mark its kind as covered, so a frame
// here that does not read gets a generated frame of its kind added, and corpus_messages then fails
// on it, skipping read_zuli and write_zuli with its error.
std::vector<std::string> small_frames() {
  return {
      R"({"type":"hello","role":"desktop","app_version":"0.3.43","device_token":"dt_8f3a2c91b7e44d0fa1c2e3b4d5f60718"})",
      R"({"type":"welcome","role":"desktop","user_id":"usr_01HZX4T9Q8K2M7","device_id":"dev_7c1e0b5a"})",
      R"({"type":"pair_request","email":"someone@example.com","phone_name":"Pixel 8 Pro"})",
      R"({"type":"pair_result","allowed":true,"device_id":"dev_7c1e0b5a","device_token":"dt_8f3a2c91b7e44d0fa1c2e3b4d5f60718"})",
      R"({"type":"desktops","items":[{"device_id":"dev_7c1e0b5a","name":"Office PC","online":true,"active":true},{"device_id":"dev_2b9d","name":"Laptop","online":false,"active":false}]})",
      R"({"type":"select_desktop","device_id":"dev_7c1e0b5a"})",
      R"({"type":"unpair","device_id":"dev_7c1e0b5a"})",
      R"({"type":"decide","allow":true,"name":"Office PC"})",
      R"({"type":"utt_start","utt_id":"utt_01HZX5A1B2C3","in_lang":"auto","out_lang":"ko","style":"plain","purpose":"note"})",
      R"({"type":"utt_started","utt_id":"utt_01HZX5A1B2C3"})",
      R"({"type":"utt_end","utt_id":"utt_01HZX5A1B2C3"})",
      R"({"type":"utt_cancel","utt_id":"utt_01HZX5A1B2C3"})",
      R"({"type":"user_cancel","utt_id":"utt_01HZX5A1B2C3"})",
      R"({"type":"live_view","utt_id":"utt_01HZX5A1B2C3","rev":12,"frozen":"오늘 회의는 세 시에 시작합니다. Please bring the","window":"w3","raw_tail":" quarterly report","flags":["partial"]})",
      R"({"type":"preview","utt_id":"utt_01HZX5A1B2C3","original":"오늘 회의는 세 시에 시작합니다. Please bring the quarterly report.","polished":"오늘 회의는 세 시에 시작합니다. Please bring the quarterly report.","polished_ok":true,"flags":[]})",
      R"({"type":"status","code":"superseded","utt_id":"utt_01HZX5A1B2C3"})",
  };
}

// Gives every field of a record a plausible value, so that the kinds without
// a hand-written frame still have one with every member present.
struct Filler {
  // Incremented on every fill call, including calls for containers and records, so the members get
  // different values that follow the order in which they are visited.
  int counter = 0;

  // The branches are tested in order, so bool must come before is_integral (bool is integral and
  // would otherwise get counter * 3); a type that matches no branch is left as it is, though the
  // counter still moves.
  template <class T>
  void fill(T& v) {
    ++counter;
    using namespace zuli::protocol;
    if constexpr (std::is_same_v<T, bool>) {
      // The first bool filled (counter 1) is false, the next (counter 2) true.
      v = counter % 2 == 0;
    } else if constexpr (std::is_same_v<T, std::string>) {
      v = "sample text " + std::to_string(counter) + " 오늘";
    } else if constexpr (std::is_same_v<T, double>) {
      // For example, counter 3 gives 0.42857142857142855, so the writer has to print a full-length
      // double.
      v = counter / 7.0;  // screen fractions and scales: full-length digits
    } else if constexpr (std::is_same_v<T, NonZeroU32>) {
      // The counter has already been incremented from 0, so the value is at least 1 and never
      // zero.
      v = NonZeroU32(static_cast<std::uint32_t>(counter));
    } else if constexpr (std::is_integral_v<T>) {
      v = static_cast<T>(counter * 3);
    } else if constexpr (std::is_same_v<T, Point>) {
      v = Point{counter / 13.0, 0.5};
    } else if constexpr (std::is_same_v<T, zuli::json::Value>) {
      v = zuli::json::Value::object({{"event", "app"}, {"seq", counter}, {"ok", true}});
    } else if constexpr (WireEnum<T>) {
      // A null pointer of type T serves only as a tag to pick the overload of zuli_enum_words for
      // T.
      constexpr auto words = zuli_enum_words(static_cast<const T*>(nullptr));
      // Takes the counter modulo the word count; for example, counter 5 with three words gives the
      // value 2.
      v = static_cast<T>(static_cast<std::size_t>(counter) % words.size());
    } else if constexpr (detail::DescribedRecord<T>) {
      // Visits each described member in turn and fills it recursively through a pointer to the
      // member.
      boost::mp11::mp_for_each<detail::record_members<T>>([&](auto d) { fill(v.*d.pointer); });
    } else if constexpr (requires { v.emplace_back(); }) {
      // Containers get two elements each, so both the element and the separator paths are written.
      fill(v.emplace_back());
      fill(v.emplace_back());
    } else if constexpr (requires { v.emplace(); }) {
      // A type with an argument-free emplace, such as an optional, is engaged first and then
      // filled.
      fill(v.emplace());
    } else if constexpr (requires { v.state; }) {
      // The state is marked Present before the value is filled, so the member appears in the
      // written frame.
      v.state = T::State::Present;
      fill(v.value);
    }
  }
};

// Treats the message type's numeric value as the index of the body alternative: covered is indexed
// by the type of each frame that reads, and that same index is then checked against K.
template <std::size_t... I>
void add_generated(std::vector<std::string>& frames, std::index_sequence<I...>) {
  std::vector<bool> covered(kMessageTypeCount, false);
  for (const auto& f : frames) {
    // A hand-written frame that does not read is reported by the benchmarks.
    if (auto m = read_message(f)) covered[static_cast<std::size_t>(m->type())] = true;
  }
  Filler filler;
  // A lambda templated on K, so that emplace<K> gets its index at compile time.
  auto add = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if (covered[K]) return;
    Message m;
    filler.fill(m.body.template emplace<K>());
    // A message that write_message refuses adds no frame and is not reported.
    if (auto text = write_message(m)) frames.push_back(*text);
  };
  (add(std::integral_constant<std::size_t, I>{}), ...);
}

// The sentence is repeated until the text reaches at least 200 KiB, so the result ends up less
// than one sentence past that limit.
std::string large_frame() {
  std::string text;
  const std::string sentence =
      "The quick brown fox jumps over the lazy dog; 다람쥐 헌 쳇바퀴에 타고파. \\n";
  while (text.size() < 200 * 1024) text += sentence;
  return R"({"type":"preview","utt_id":"utt_long","original":")" + text +
         R"(","polished":"","polished_ok":false,"flags":["long"]})";
}

// A "utt_words" frame of just under 4 MiB: ids "w0000000", "w0000001", ...
std::string word_ids_frame() {
  constexpr std::size_t kFrameMax = 4 * 1024 * 1024;
  const std::string head = R"({"type":"utt_words","utt_id":"u1","word_ids":[)";
  const std::string tail = "]}";
  std::string text = head;
  char id[16];
  // The head is 46 bytes, the first id is 10 bytes and each later id is 11 with its comma, so the
  // loop stops after 381,296 ids at 4,194,303 bytes including the tail.
  for (int i = 0;; ++i) {
    std::snprintf(id, sizeof id, "\"w%07d\"", i);
    const std::size_t comma = i == 0 ? 0 : 1;
    // The test counts the comma, the id and the closing tail, so the finished frame never exceeds
    // kFrameMax.
    if (text.size() + comma + std::strlen(id) + tail.size() > kFrameMax) break;
    if (comma) text.push_back(',');
    text.append(id);
  }
  return text + tail;
}

const std::string& word_ids_text() {
  // Built on the first call and shared by both word benchmarks, so neither one times the building.
  static const std::string text = word_ids_frame();
  return text;
}

void read_words_zuli(benchmark::State& state) {
  const std::string& text = word_ids_text();
  std::size_t count = 0;
  for (auto _ : state) {
    auto m = read_message(text);
    const auto* words = m ? m->get_if<UttWords>() : nullptr;
    if (words == nullptr) {
      state.SkipWithError("the utt_words frame does not read");
      break;
    }
    count = words->word_ids.size();
    benchmark::DoNotOptimize(m);
  }
  // The count comes from the last iteration, and every iteration reads the same frame.
  state.counters["ids"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same bytes through simdjson's DOM, the word ids copied into the same
// vector of strings; the type and utt_id are looked up but not checked
// further.
void read_words_simdjson(benchmark::State& state) {
  // The copy with simdjson's padding is made once, outside the timed loop.
  const simdjson::padded_string padded(word_ids_text());
  simdjson::dom::parser parser;
  std::size_t count = 0;
  for (auto _ : state) {
    simdjson::dom::element doc;
    simdjson::dom::array ids;
    std::string_view type, utt_id;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS ||
        doc["type"].get(type) != simdjson::SUCCESS ||
        doc["utt_id"].get(utt_id) != simdjson::SUCCESS ||
        doc["word_ids"].get(ids) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson refused the utt_words frame");
      break;
    }
    std::vector<std::string> out;
    out.reserve(ids.size());
    bool ok = true;
    // The loop does not stop at an element that is not a string; ok records it, and the run is
    // skipped after the loop.
    for (simdjson::dom::element id : ids) {
      std::string_view s;
      ok &= id.get(s) == simdjson::SUCCESS;
      out.emplace_back(s);
    }
    if (!ok) {
      state.SkipWithError("a word id is not a string");
      break;
    }
    count = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["ids"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * padded.size()));
}

std::size_t total_bytes(const std::vector<std::string>& frames) {
  std::size_t n = 0;
  for (const auto& f : frames) n += f.size();
  return n;
}

// Function-local statics: both corpora are built on the first call and reused by every benchmark;
// the large corpus holds only the single long frame.
const std::vector<std::string>& corpus(bool large) {
  static const std::vector<std::string> small = [] {
    auto frames = small_frames();
    add_generated(frames, std::make_index_sequence<kMessageTypeCount>{});
    return frames;
  }();
  static const std::vector<std::string> big = {large_frame()};
  return large ? big : small;
}

// The messages of the corpus, or the first frame that does not read (the
// benchmark is then skipped with its error rather than run on bad input).
std::expected<std::vector<Message>, std::string> corpus_messages(bool large) {
  std::vector<Message> messages;
  for (const auto& f : corpus(large)) {
    auto m = read_message(f);
    // The error carries the reader's text and at most the first 80 bytes of the frame; substr
    // copes with shorter frames.
    if (!m) return std::unexpected(m.error().text + ": " + f.substr(0, 80));
    messages.push_back(std::move(*m));
  }
  return messages;
}

void read_zuli(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const auto& frames = corpus(large);
  // The messages are checked once before timing and then discarded, so a bad frame skips the run
  // with its own text, and the loop still reads every frame from text.
  if (auto checked = corpus_messages(large); !checked) {
    state.SkipWithError(checked.error().c_str());
    return;
  }
  for (auto _ : state) {
    bool ok = true;
    for (const auto& f : frames) {
      auto m = read_message(f);
      ok &= m.has_value();
      benchmark::DoNotOptimize(m);
    }
    if (!ok) {
      state.SkipWithError("a frame stopped reading");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(frames)));
}

// The frames with the padding simdjson reads past the end, made once: the
// reference column gets its best case.
const std::vector<simdjson::padded_string>& padded_corpus(bool large) {
  // Building either corpus builds both, on the first call.
  auto make = [](bool which) {
    std::vector<simdjson::padded_string> padded;
    for (const auto& f : corpus(which)) padded.emplace_back(f);
    return padded;
  };
  static const auto small = make(false);
  static const auto big = make(true);
  return large ? big : small;
}

void read_simdjson(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const auto& frames = padded_corpus(large);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    bool ok = true;
    for (const auto& f : frames) {
      simdjson::dom::element doc;
      // The parser is reused across frames and iterations; each element points into the parser's
      // memory and is valid only until the next parse.
      ok &= parser.parse(f).get(doc) == simdjson::SUCCESS;
      benchmark::DoNotOptimize(doc);
    }
    if (!ok) {
      state.SkipWithError("simdjson refused a frame");
      break;
    }
  }
  // Counts the unpadded corpus bytes, so the throughput matches what the other readers report.
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * total_bytes(corpus(large))));
}

void read_nlohmann(benchmark::State& state) {
  const auto& frames = corpus(state.range(0) != 0);
  for (auto _ : state) {
    for (const auto& f : frames) {
      auto j = nlohmann::json::parse(f);
      benchmark::DoNotOptimize(j);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(frames)));
}

void write_zuli(benchmark::State& state) {
  const auto& frames = corpus(state.range(0) != 0);
  // The messages are read before timing, so the loop times only write_message; the bytes reported
  // are the input frames' sizes, not the sizes of the written output.
  auto checked = corpus_messages(state.range(0) != 0);
  if (!checked) {
    state.SkipWithError(checked.error().c_str());
    return;
  }
  const std::vector<Message>& messages = *checked;
  for (auto _ : state) {
    for (const auto& m : messages) {
      auto text = write_message(m);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(frames)));
}

void write_nlohmann(benchmark::State& state) {
  const auto& frames = corpus(state.range(0) != 0);
  std::vector<nlohmann::json> docs;
  // The documents are parsed once outside the loop, so only dump is timed.
  for (const auto& f : frames) docs.push_back(nlohmann::json::parse(f));
  for (auto _ : state) {
    for (const auto& d : docs) {
      auto text = d.dump();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(frames)));
}

// Arg 0 selects the small corpus and 1 the large frame; the runs are named read_zuli/0 and so on,
// which are the keys main looks up.
BENCHMARK(read_zuli)->Arg(0)->Arg(1);
BENCHMARK(read_nlohmann)->Arg(0)->Arg(1);
BENCHMARK(read_simdjson)->Arg(0)->Arg(1);
BENCHMARK(read_words_zuli)->Unit(benchmark::kMillisecond);
BENCHMARK(read_words_simdjson)->Unit(benchmark::kMillisecond);
BENCHMARK(write_zuli)->Arg(0)->Arg(1);
BENCHMARK(write_nlohmann)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Calling corpus here builds the corpora before any benchmark runs.
  std::printf("corpus: %zu frames, %zu bytes; large frame: %zu bytes\n", corpus(false).size(),
              total_bytes(corpus(false)), total_bytes(corpus(true)));
  zuli::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto time_of = [&](const char* name) -> std::optional<double> {
    auto it = reporter.ns_per_iteration.find(name);
    // A run is missing when a filter excluded it, and the ratios that need it are then not
    // printed.
    if (it == reporter.ns_per_iteration.end()) return std::nullopt;
    return it->second;
  };
  // Theirs over ours: for example, ours taking 2 µs and nlohmann 6 µs prints 3.00x, three times
  // nlohmann's throughput.
  auto ratio = [&](const char* ours, const char* theirs, const char* words) {
    auto a = time_of(ours);
    auto b = time_of(theirs);
    if (!a || !b) return;
    std::printf("%-16s %6.2fx %s\n", ours, *b / *a, words);
  };
  // Ours over theirs: for example, ours taking 3 ms and simdjson 1 ms prints 3.00x, three times
  // simdjson's time.
  auto time_ratio = [&](const char* ours, const char* theirs, const char* words) {
    auto a = time_of(ours);
    auto b = time_of(theirs);
    if (!a || !b) return;
    std::printf("%-16s %6.2fx %s\n", ours, *a / *b, words);
  };
  ratio("read_zuli/0", "read_nlohmann/0", "nlohmann's throughput (higher is better)");
  ratio("read_zuli/1", "read_nlohmann/1", "nlohmann's throughput (higher is better)");
  time_ratio("read_zuli/0", "read_simdjson/0", "simdjson's time (lower is better)");
  time_ratio("read_zuli/1", "read_simdjson/1", "simdjson's time (lower is better)");
  time_ratio("read_words_zuli", "read_words_simdjson",
             "simdjson's time into the same strings (lower is better)");
  ratio("write_zuli/0", "write_nlohmann/0", "nlohmann's throughput (higher is better)");
  ratio("write_zuli/1", "write_nlohmann/1", "nlohmann's throughput (higher is better)");
  benchmark::Shutdown();
  return 0;
}
