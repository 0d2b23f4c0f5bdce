#include "word_use/word_use.hpp"

#include "word_use/word_hint.hpp"

#include "util/files.hpp"
#include "util/log.hpp"

#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zuli {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view target = "zuli_desktop_lib::word_use";

class WordUseTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = std::make_shared<WordUseStore>(); }

  fs::path file() const { return dir_.path() / "word-use.json"; }
  void load() { load_word_use(*store_, dir_.path()); }
  // Records and waits for the save it started.
  void record(std::string_view app, std::vector<std::string> ids) {
    record_word_use(store_, app, ids);
    wait_word_use_saved(*store_);
  }
  std::string file_text() const { return read_file(file()).value(); }

  test_support::TempDir dir_{"zuli-word-use"};
  std::shared_ptr<WordUseStore> store_;
};

std::vector<std::string> numbered_ids(std::string_view prefix, int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(fmt::format("{}{:03}", prefix, i));
  return ids;
}

TEST_F(WordUseTest, CountsDistinctIdsPerLowerCasedApplication) {
  load();
  record("Notepad", {});
  EXPECT_EQ(store_->snapshot(), WordUse{});
  EXPECT_FALSE(fs::exists(file())) << "an utterance without ids writes nothing";

  record("NOTEPAD", {"a", "a", "b"});
  record("NotePad", {"a"});
  record("NOTEPAD", {"b", "c"});
  record("notepad", {"a"});
  WordUse data = store_->snapshot();
  EXPECT_EQ(data.seq, 4u);
  ASSERT_EQ(data.apps.size(), 1u);
  const AppUse& app = data.apps.at("notepad");
  EXPECT_EQ(app.last_used, 4u);
  EXPECT_EQ(app.counts, (std::map<std::string, std::uint32_t>{{"a", 3}, {"b", 2}, {"c", 1}}));
}

TEST(WordUseKey, UsesTheFullUnicodeLowerCaseMapping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"WORD.EXE", "word.exe"},
      {"ÄRZTE-Programm", "ärzte-programm"},
      {"ΟΔΟΣ", "οδος"},                // final sigma
      {"İstanbul", "i\u0307stanbul"},  // root rules, not Turkish
      {"КИРИЛЛИЦА", "кириллица"},
      {"", ""},
      {"already lower", "already lower"},
      {"A\xff", "a\uFFFD"},  // ill-formed bytes cannot reach the file
  };
  for (const auto& c : cases) EXPECT_EQ(word_use_app_key(c.in), c.out) << c.in;
}

TEST_F(WordUseTest, CountSaturatesAtTheTopOfItsRange) {
  ASSERT_TRUE(
      write_file(file(), R"({"seq":7,"apps":{"x":{"last_used":7,"counts":{"w":4294967295}}}})"));
  load();
  record("x", {"w"});
  EXPECT_EQ(store_->snapshot().apps.at("x").counts.at("w"), 4294967295u);
}

TEST_F(WordUseTest, TrimsTheIdWithTheSmallestCountThatSortsLast) {
  struct Case {
    std::string added, removed;
  } cases[] = {
      {"id200", "id200"},  // the new id itself sorts last
      {"a", "id199"},
      {"id", "id199"},  // a proper prefix sorts before the longer ids
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<WordUseStore>();
    record_word_use(store, "app", numbered_ids("id", 200));
    record_word_use(store, "app", {"id000"});  // count 2: never the one to go
    record_word_use(store, "app", {c.added});
    const WordUse data = store->snapshot();
    const auto& counts = data.apps.at("app").counts;
    EXPECT_EQ(counts.size(), 200u) << c.added;
    EXPECT_FALSE(counts.contains(c.removed)) << c.added;
    EXPECT_TRUE(counts.contains("id000"));
  }
}

// One utt_words frame may name a hundred thousand ids, and counting runs on the
// core loop: trimming them must not rescan the map for every id it removes.
TEST_F(WordUseTest, AHundredThousandIdsKeepTheTopTwoHundred) {
  // Loaded counts 1 to 4, so that the cut falls among ids of equal count.
  std::map<std::string, std::uint32_t> counts;
  std::string text = R"({"seq":1,"apps":{"app":{"last_used":1,"counts":{)";
  for (int i = 0; i < 150; ++i) {
    const std::string id = fmt::format("k{:03}", i);
    counts[id] = static_cast<std::uint32_t>(i % 4 + 1);
    text += fmt::format(R"({}"{}":{})", i == 0 ? "" : ",", id, counts[id]);
  }
  text += "}}}}";
  ASSERT_TRUE(write_file(file(), text));
  load();
  std::vector<std::string> ids = numbered_ids("n", 100'000);
  for (int i = 0; i < 150; i += 3) ids.push_back(fmt::format("k{:03}", i));
  for (const auto& id : ids) counts[id] += 1;
  // The survivors of removing, one at a time, the smallest count that sorts last.
  std::vector<std::pair<std::string, std::uint32_t>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  ranked.resize(max_ids_per_app);
  const std::map<std::string, std::uint32_t> expected(ranked.begin(), ranked.end());

  // Called on the test's thread: under the sanitizers on two busy cores this
  // takes tens of seconds, so no bound of ours fits it; CTest's time-out
  // catches a count that never ends, and bench/ measures its speed.
  record_word_use(store_, "app", ids);
  EXPECT_EQ(store_->snapshot().apps.at("app").counts, expected);
}

TEST_F(WordUseTest, DropsTheLeastRecentlyUsedApplicationBeyondAHundred) {
  for (int i = 0; i < 100; ++i) record_word_use(store_, fmt::format("app{}", i), {"w"});
  record_word_use(store_, "app0", {"w"});  // app1 is now the oldest
  record_word_use(store_, "new", {"w"});
  WordUse data = store_->snapshot();
  EXPECT_EQ(data.apps.size(), 100u);
  EXPECT_TRUE(data.apps.contains("new"));
  EXPECT_TRUE(data.apps.contains("app0"));
  EXPECT_FALSE(data.apps.contains("app1"));
}

// A loaded file may hold last_used values above its counter: the application
// just counted then has the smallest last_used, yet it is never the one dropped.
TEST_F(WordUseTest, TrimmingNeverDropsTheApplicationJustUsed) {
  std::string text = R"({"seq":5,"apps":{)";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) text += ',';
    text += fmt::format(R"("app{}":{{"last_used":{},"counts":{{"w":1}}}})", i, 1000 + i);
  }
  text += "}}";
  ASSERT_TRUE(write_file(file(), text));
  load();
  record("new", {"w"});
  WordUse data = store_->snapshot();
  EXPECT_EQ(data.apps.size(), 100u);
  EXPECT_TRUE(data.apps.contains("new"));
  EXPECT_FALSE(data.apps.contains("app0")) << "the oldest of the others goes";
  EXPECT_TRUE(data.apps.contains("app1"));
}

TEST_F(WordUseTest, HintOrdersByCountThenIdAndKeepsFifty) {
  record_word_use(store_, "App", {"a", "b", "c"});
  record_word_use(store_, "App", {"a", "b", "c"});
  record_word_use(store_, "App", {"a", "b", "c"});
  record_word_use(store_, "App", {"c"});
  record_word_use(store_, "App", {"c"});
  EXPECT_EQ(top_words_for_app(*store_, "app"), (std::vector<std::string>{"c", "a", "b"}));

  auto many = numbered_ids("w", 60);
  record_word_use(store_, "big", many);
  record_word_use(store_, "big", {"w059"});
  auto hint = top_words_for_app(*store_, "BIG");
  ASSERT_TRUE(hint);
  ASSERT_EQ(hint->size(), 50u);
  EXPECT_EQ(hint->front(), "w059");
  EXPECT_EQ((*hint)[1], "w000");
  EXPECT_EQ(hint->back(), "w048");
}

TEST_F(WordUseTest, HintIsHandedOutOnlyWhenItChangesOrWasForgotten) {
  record_word_use(store_, "app", {"a"});
  EXPECT_EQ(top_words_for_app(*store_, "app"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(top_words_for_app(*store_, "APP"), std::nullopt);
  word_use_forget_list(*store_);  // a new link or a welcome
  EXPECT_EQ(top_words_for_app(*store_, "app"), (std::vector<std::string>{"a"}));
  record_word_use(store_, "app", {"b"});
  record_word_use(store_, "app", {"b"});
  EXPECT_EQ(top_words_for_app(*store_, "app"), (std::vector<std::string>{"b", "a"}));

  // An unknown application: the empty list once, then nothing.
  EXPECT_EQ(top_words_for_app(*store_, "unknown"), std::vector<std::string>{});
  EXPECT_EQ(top_words_for_app(*store_, "unknown"), std::nullopt);
  EXPECT_EQ(top_words_for_app(*store_, "other unknown"), std::nullopt);
}

TEST_F(WordUseTest, HintMessageCarriesTheIdsOnlyWhenTheyChanged) {
  record_word_use(store_, "App", {"b"});
  record_word_use(store_, "App", {"a", "b"});
  auto hint = word_hint_message(*store_, "app");
  ASSERT_TRUE(hint);
  EXPECT_EQ(protocol::write_message(*hint).value(), R"({"type":"term_hint","word_ids":["b","a"]})");
  EXPECT_FALSE(word_hint_message(*store_, "app"));
  auto empty = word_hint_message(*store_, "unknown");
  ASSERT_TRUE(empty);
  EXPECT_EQ(protocol::write_message(*empty).value(), R"({"type":"term_hint","word_ids":[]})");
}

TEST_F(WordUseTest, WritesTheFileCompactWithSeqFirst) {
  load();
  record("Mail", {"b", "a"});
  record("Chat \"x\"", {"a"});
  EXPECT_EQ(file_text(), R"({"seq":2,"apps":{"chat \"x\"":{"last_used":2,"counts":{"a":1}},)"
                         R"("mail":{"last_used":1,"counts":{"a":1,"b":1}}}})");
  EXPECT_FALSE(fs::exists(dir_.path() / "word-use.json.tmp"));

  auto reloaded = std::make_shared<WordUseStore>();
  load_word_use(*reloaded, dir_.path());
  EXPECT_EQ(reloaded->snapshot(), store_->snapshot());
}

TEST_F(WordUseTest, IllFormedTextStillGivesAReadableFile) {
  load();
  record("App\xc3", {"w\xff", "ok"});
  auto on_disk = parse_word_use(file_text());
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(on_disk->apps.at("app\uFFFD").counts.at("w\uFFFD"), 1u);
}

TEST(WordUseFile, ReadsStrictly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"seq":1,"apps":{}})", true},
      {R"( {"seq":1,"apps":{},"extra":[1,{"x":null}]} )", true},  // unknown keys, blanks
      {R"({"seq":1,"apps":{"a":{"last_used":1,"counts":{},"more":1}}})", true},
      {R"({"apps":{}})", false},                  // "seq" missing
      {R"({"seq":1})", false},                    // "apps" missing
      {R"({"seq":1,"seq":1,"apps":{}})", false},  // repeated record key
      {R"({"seq":1,"apps":{},"apps":{}})", false},
      {R"({"seq":1,"apps":{"a":{"last_used":1,"last_used":1,"counts":{}}}})", false},
      {R"({"seq":1,"apps":{"a":{"last_used":1}}})", false},
      {R"({"seq":1,"apps":{"a":{"last_used":1,"counts":{"w":4294967296}}}})", false},
      {R"({"seq":1,"apps":{"a":{"last_used":1,"counts":{"w":-1}}}})", false},
      {R"({"seq":1,"apps":{"a":{"last_used":1,"counts":{"w":1.5}}}})", false},
      {R"({"seq":-1,"apps":{}})", false},
      {R"({"seq":"1","apps":{}})", false},
      {R"({"seq":1,"apps":[]})", false},
      {R"({"seq":1,"apps":{}} x)", false},  // trailing text
      {R"([])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_word_use(c.text).has_value(), c.ok) << c.text;
}

TEST(WordUseFile, LaterMembersOfTheMapsReplaceEarlierOnes) {
  auto data = parse_word_use(R"({"seq":9,"apps":{"a":{"last_used":1,"counts":{}},)"
                             R"("a":{"last_used":5,"counts":{"w":1,"w":4}}}})");
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->apps.at("a").last_used, 5u);
  EXPECT_EQ(data->apps.at("a").counts.at("w"), 4u);
}

TEST_F(WordUseTest, LoadFailuresStartEmpty) {
  // Missing: silent, and the next utterance writes the file.
  {
    log::Capture logs;
    load();
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(store_->path(), file());
  }
  // Not valid: logged, and replaced by the next save.
  ASSERT_TRUE(write_file(file(), R"({"apps":{}})"));
  {
    log::Capture logs;
    auto store = std::make_shared<WordUseStore>();
    load_word_use(*store, dir_.path());
    EXPECT_EQ(logs.texts(log::Level::warn, target),
              std::vector<std::string>{"word-use file is unreadable; starting empty"});
    EXPECT_EQ(store->snapshot(), WordUse{});
    record_word_use(store, "app", {"w"});
    wait_word_use_saved(*store);
    EXPECT_EQ(file_text(), R"({"seq":1,"apps":{"app":{"last_used":1,"counts":{"w":1}}}})");
  }
  // No local data directory: counting in memory only.
  {
    log::Capture logs;
    auto store = std::make_shared<WordUseStore>();
    load_word_use(*store, std::unexpected(std::string("no home")));
    EXPECT_EQ(logs.texts(log::Level::warn, "zuli_desktop_lib"),
              std::vector<std::string>{"no local data dir; word use is not kept: no home"});
    EXPECT_FALSE(record_word_use(store, "app", {"w"}));
    EXPECT_EQ(store->snapshot().seq, 1u);
  }
}

// A file the program cannot read, here one over the read cap (a sparse file),
// is removed by sign-out even when nothing changed since the load, and saved
// over at the next change.
TEST_F(WordUseTest, AFileOverTheReadCapIsRemovedAtSignOutAndSavedOver) {
  const fs::path tmp = dir_.path() / "word-use.json.tmp";
  auto plant = [&] {
    ASSERT_TRUE(write_file(file(), "{"));
    fs::resize_file(file(), (std::size_t{16} << 20) + 1);
    ASSERT_TRUE(write_file(tmp, "{}"));
  };
  plant();
  {
    log::Capture logs;
    load();
    EXPECT_EQ(logs.texts(log::Level::warn, target),
              std::vector<std::string>{"cannot read the word-use file: InvalidData"});
  }
  EXPECT_EQ(store_->snapshot(), WordUse{});
  forget_word_use(*store_);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(tmp));

  plant();
  store_ = std::make_shared<WordUseStore>();
  load();
  EXPECT_TRUE(record_word_use(store_, "app", {"w"}));
  wait_word_use_saved(*store_);
  ASSERT_LT(fs::file_size(file()), 1024u);
  EXPECT_EQ(file_text(), R"({"seq":1,"apps":{"app":{"last_used":1,"counts":{"w":1}}}})");
}

// Ids over the length bound are skipped when recorded (the bound holds for the
// stored form, after ill-formed bytes became U+FFFD) and when a file is loaded.
TEST_F(WordUseTest, IdsOverTheLengthBoundAreNotCounted) {
  load();
  const std::string mib_id(std::size_t{1} << 20, 'x');
  {
    log::Capture logs;
    record("app", {mib_id, "w", mib_id});
    EXPECT_EQ(
        logs.texts(log::Level::warn, target),
        std::vector<std::string>{"event=word_use outcome=long_ids_skipped count=2 max_bytes=128"});
  }
  EXPECT_EQ(file_text(), R"({"seq":1,"apps":{"app":{"last_used":1,"counts":{"w":1}}}})");
  auto hint = word_hint_message(*store_, "app");
  ASSERT_TRUE(hint);
  EXPECT_EQ(protocol::write_message(*hint).value(), R"({"type":"term_hint","word_ids":["w"]})");

  // Only ids over the bound: nothing is counted and nothing saved.
  EXPECT_FALSE(record_word_use(store_, "other", {mib_id}));
  EXPECT_EQ(store_->snapshot().seq, 1u);
  EXPECT_FALSE(store_->snapshot().apps.contains("other"));

  struct Case {
    std::string id;
    bool counted;
  } cases[] = {
      {std::string(max_word_id_bytes, 'a'), true},
      {std::string(max_word_id_bytes + 1, 'b'), false},
      {std::string(42, '\xff'), true},   // 126 bytes once each byte is U+FFFD
      {std::string(43, '\xfe'), false},  // 129 bytes
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<WordUseStore>();
    record_word_use(store, "app", {c.id, "w"});
    EXPECT_EQ(store->snapshot().apps.at("app").counts.size(), c.counted ? 2u : 1u) << c.id.size();
  }

  // A loaded file keeps only the ids within the bound.
  const std::string kept(max_word_id_bytes, 'k');
  ASSERT_TRUE(write_file(file(), fmt::format(R"({{"seq":3,"apps":{{"app":{{"last_used":3,)"
                                             R"("counts":{{"{}":2,"{}":5}}}}}}}})",
                                             kept, std::string(max_word_id_bytes + 1, 'l'))));
  log::Capture logs;
  auto loaded = std::make_shared<WordUseStore>();
  load_word_use(*loaded, dir_.path());
  EXPECT_EQ(logs.texts(log::Level::warn, target),
            std::vector<std::string>{
                "event=word_use_load outcome=long_ids_skipped count=1 max_bytes=128"});
  EXPECT_EQ(loaded->snapshot().apps.at("app").counts,
            (std::map<std::string, std::uint32_t>{{kept, 2}}));
}

TEST_F(WordUseTest, SaveFailureIsLoggedAndMemoryKept) {
  load();
  fs::create_directory(file());  // the rename over it fails
  ASSERT_TRUE(write_file(file() / "keep", "x"));
  log::Capture logs;
  record("app", {"w"});
  EXPECT_EQ(logs.texts(log::Level::warn, target),
            std::vector<std::string>{"cannot save the word-use file: IsADirectory"});
  EXPECT_EQ(store_->snapshot().seq, 1u);
  // The next save tries again.
  fs::remove_all(file());
  record("app", {"v"});
  EXPECT_EQ(parse_word_use(file_text())->seq, 2u);
}

TEST_F(WordUseTest, SaveCreatesTheMissingDirectory) {
  auto store = std::make_shared<WordUseStore>();
  load_word_use(*store, dir_.path() / "a" / "b");
  record_word_use(store, "app", {"w"});
  wait_word_use_saved(*store);
  EXPECT_TRUE(fs::exists(dir_.path() / "a" / "b" / "word-use.json"));
}

TEST_F(WordUseTest, SignOutDeletesTheFileAndCountingGoesOn) {
  load();
  record("app", {"a"});
  record("app", {"b"});
  EXPECT_TRUE(top_words_for_app(*store_, "app"));
  const std::uint64_t before = store_->generation();
  // The temporary sibling of an earlier save that failed half-way.
  ASSERT_TRUE(write_file(dir_.path() / "word-use.json.tmp", R"({"seq":2,"apps":{"app":{}}})"));
  forget_word_use(*store_);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(dir_.path() / "word-use.json.tmp"));
  EXPECT_EQ(store_->snapshot(), WordUse{});
  EXPECT_EQ(top_words_for_app(*store_, "app"), std::vector<std::string>{}) << "hint forgotten";

  // A save asked for before the reset is dropped.
  save_word_use(*store_, file(), before);
  EXPECT_FALSE(fs::exists(file()));

  record("app", {"c"});
  EXPECT_EQ(file_text(), R"({"seq":1,"apps":{"app":{"last_used":1,"counts":{"c":1}}}})");
}

int live_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// Quick records share the store's one save thread, and the file ends with the
// state after the last of them.
TEST_F(WordUseTest, QuickRecordsShareOneSaveThread) {
  load();
  const int before = live_threads();
  int most = before;
  for (int i = 0; i < 2000; ++i) {
    record_word_use(store_, fmt::format("app{}", i % 7), {fmt::format("w{}", i)});
    most = std::max(most, live_threads());
  }
  EXPECT_LE(most, before + 1);
  wait_word_use_saved(*store_);
  EXPECT_EQ(parse_word_use(file_text()), store_->snapshot());
}

TEST_F(WordUseTest, ConcurrentUtterancesLeaveAValidFileWithEveryCount) {
  load();
  constexpr int threads = 8;
  constexpr int per_thread = 25;
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i)
        record_word_use(store_, fmt::format("App{}", t % 3), {"w", fmt::format("t{}", t)});
    });
  }
  for (auto& c : callers) c.join();
  wait_word_use_saved(*store_);

  auto on_disk = parse_word_use(file_text());
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(*on_disk, store_->snapshot());
  EXPECT_EQ(on_disk->seq, std::uint64_t{threads * per_thread});
  std::uint32_t total_w = 0;
  for (const auto& [key, app] : on_disk->apps) total_w += app.counts.at("w");
  EXPECT_EQ(total_w, std::uint32_t{threads * per_thread});
  for (int t = 0; t < threads; ++t)
    EXPECT_EQ(on_disk->apps.at(fmt::format("app{}", t % 3)).counts.at(fmt::format("t{}", t)),
              std::uint32_t{per_thread});
  EXPECT_FALSE(fs::exists(dir_.path() / "word-use.json.tmp"));
}

}  // namespace
}  // namespace zuli
