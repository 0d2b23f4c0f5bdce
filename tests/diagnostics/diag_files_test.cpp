#include <gtest/gtest.h>

#include <chrono>

#include "diag_test_support.hpp"
#include "diagnostics/diag_files.hpp"
#include "json/json.hpp"
#include "support/hang_bound.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using testing_diag::release_store;
using testing_diag::sign_in;
using testing_diag::TempDir;

std::string event_line(std::string_view user, std::uint64_t seq, bool consented = true) {
  return diag_event_line(QueuedEvent{
      std::string(user), json::Value::object({{"kind", "device"}, {"seq", seq}}), consented});
}

using test_support::eventually;

struct DiagFilesTest : ::testing::Test {
  TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<DiagStore> store = make_diag_store(clock);
  DiagState& state() { return store->state->value; }
  std::filesystem::path file(std::string_view name) { return dir.path() / name; }
  void TearDown() override { release_store(store, *clock); }
};

TEST(ParseDiagLines, KeepsObjectsWithAStringUserAndAnEvent) {
  const std::string text =
      "{\"consented\":true,\"event\":{\"seq\":1},\"user\":\"a\"}\r\n"
      "\n"
      "{\"event\":{},\"user\":5}\n"            // user is a number
      "{\"consented\":true,\"user\":\"a\"}\n"  // no event
      "plain text\n"
      "[1,2]\n"
      "{\"consented\":\"yes\",\"event\":null,\"user\":\"b\"}\n"  // null event is kept
      "{\"event\":[1],\"user\":\"c\",\"consented\":false}";      // last line without a line feed
  auto events = parse_diag_lines(text);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (QueuedEvent{"a", json::Value::object({{"seq", 1}}), true}));
  EXPECT_EQ(events[1], (QueuedEvent{"b", json::Value(nullptr), false}));
  EXPECT_EQ(events[2], (QueuedEvent{"c", json::Value::array({1}), false}));
}

// A repeated key counts with its last occurrence, in the line and inside the
// event, and the event keeps one value per key when saved again or uploaded.
TEST(ParseDiagLines, ARepeatedKeyKeepsItsLastOccurrence) {
  const std::string text =
      R"({"user":"a","consented":true,"event":{"seq":1,"data":{"k":1,"k":2},"seq":7},)"
      R"("user":"b","consented":false})"
      "\n"
      R"({"user":5,"event":{},"user":"c"})"
      "\n"
      R"({"user":"d","event":{},"user":9})"
      "\n";
  auto events = parse_diag_lines(text);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].user, "b");
  EXPECT_FALSE(events[0].consented);
  EXPECT_EQ(json::write(events[0].event), R"({"data":{"k":2},"seq":7})");
  EXPECT_EQ(diag_event_line(events[0]),
            R"({"consented":false,"event":{"data":{"k":2},"seq":7},"user":"b"})");
  EXPECT_EQ(events[1].user, "c");
}

TEST(ParseDiagSeq, AcceptsDecimalWithAnOptionalPlus) {
  EXPECT_EQ(parse_diag_seq("42"), 42u);
  EXPECT_EQ(parse_diag_seq(" +42\n"), 42u);
  EXPECT_EQ(parse_diag_seq("18446744073709551615"), UINT64_MAX);
  for (std::string_view bad : {"", "-1", "+", "4 2", "0x10", "18446744073709551616", "++1"})
    EXPECT_FALSE(parse_diag_seq(bad)) << bad;
}

TEST_F(DiagFilesTest, SaveWritesOneLinePerEventAndSeqPlusHundred) {
  sign_in(*store);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record_diag(*store, "app", "device"));
  state().seq = 10;
  state().data_dir = dir.path();
  flush_diagnostics(*store);

  auto text = read_file(file("diag-events.jsonl"));
  ASSERT_TRUE(text);
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 3);
  EXPECT_TRUE(text->ends_with("\n"));
  EXPECT_TRUE(text->starts_with(R"({"consented":true,"event":{"area":"app",)"));
  EXPECT_NE(text->find(R"("seq":1},"user":"user-1"})"), std::string::npos);
  EXPECT_EQ(read_file(file("diag-seq")).value(), "110");
  EXPECT_FALSE(std::filesystem::exists(file("diag-events.jsonl.tmp")));

  // An empty queue leaves an empty file.
  state().queue.clear();
  flush_diagnostics(*store);
  EXPECT_EQ(read_file(file("diag-events.jsonl")).value(), "");
}

TEST_F(DiagFilesTest, FlushWithoutDataDirWritesNothing) {
  sign_in(*store);
  ASSERT_TRUE(record_diag(*store, "app", "device"));
  EXPECT_FALSE(snapshot_diagnostics(state()));
  flush_diagnostics(*store);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DiagFilesTest, LoadKeepsAValidInstallIdAndReplacesAShortOne) {
  const std::string id = "0b8f8f61-4a5e-4c6f-9d52-6c1f5b7e2a10";
  ASSERT_TRUE(write_file(file("diag-install-id"), id + "\n"));
  ASSERT_TRUE(load_diagnostics(*store, dir.path()));
  EXPECT_EQ(state().install_id, id);
  EXPECT_EQ(read_file(file("diag-install-id")).value(), id + "\n");  // left as it was
}

// The stored id goes out in every upload: only a well-formed id (36
// characters in the 8-4-4-4-12 layout of hexadecimal digits) is kept; any
// other content is replaced by a new id, which is written back.
TEST(DiagInstallId, OnlyAWellFormedIdIsKept) {
  using namespace std::string_literals;
  const std::string valid = "0b8f8f61-4a5e-4c6f-9d52-6c1f5b7e2a10";
  struct Case {
    std::string stored;
    bool kept;
  };
  const Case cases[] = {
      {" " + valid + "\r\n", true},
      {"0B8F8F61-4A5E-4C6F-9D52-6C1F5B7E2A10", true},
      {valid.substr(1), false},                            // 35 characters
      {"\xff\xfe" + valid.substr(2), false},               // 36 bytes, not UTF-8
      {"0b8f8f61-4a5e-4c6f-9d52-6c1f5b7e2a1\x7f", false},  // a control character
      {"0b8f8f61-4a5e-4c6f-9d52-6c1f5b7e2a1\"", false},    // a quote
      {"zb8f8f61-4a5e-4c6f-9d52-6c1f5b7e2a10", false},     // not hexadecimal
      {"0b8f8f614-a5e-4c6f-9d52-6c1f5b7e2a10", false},     // dashes misplaced
      {"0b8f8f61-4a5e-4c6f-9d52-6c1f5b7e2a10\0"s, false},  // 37 bytes
      {"                                    ", false},
  };
  auto clock = std::make_shared<ManualClock>();
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "diag-install-id", c.stored));
    auto store = make_diag_store(clock);
    ASSERT_TRUE(load_diagnostics(*store, dir.path()));
    const std::string id = store->state->value.install_id;
    const std::string on_disk = read_file(dir.path() / "diag-install-id").value();
    if (c.kept) {
      EXPECT_NE(c.stored.find(id), std::string::npos) << c.stored;
      EXPECT_EQ(on_disk, c.stored) << "a kept id is not rewritten";
    } else {
      EXPECT_EQ(id.size(), 36u) << c.stored;
      EXPECT_EQ(id[14], '4') << c.stored;
      EXPECT_EQ(on_disk, id) << c.stored;
    }
    release_store(store, *clock);
  }
}

TEST_F(DiagFilesTest, SequenceContinuesAfterTheHighestSavedNumber) {
  ASSERT_TRUE(write_file(file("diag-seq"), "42"));
  ASSERT_TRUE(write_file(file("diag-events.jsonl"),
                         event_line("user-1", 57) + "\n" + event_line("user-1", 12) + "\n"));
  ASSERT_TRUE(load_diagnostics(*store, dir.path()));
  sign_in(*store);
  ASSERT_TRUE(record_diag(*store, "app", "device"));
  EXPECT_EQ(state().queue.back().event.find("seq")->as_u64(), 58u);

  // A corrupt seq file falls back to the saved events.
  TempDir other;
  ASSERT_TRUE(write_file(other.path() / "diag-seq", "garbage"));
  ASSERT_TRUE(write_file(other.path() / "diag-events.jsonl", event_line("user-1", 9) + "\n"));
  auto second = make_diag_store(clock);
  ASSERT_TRUE(load_diagnostics(*second, other.path()));
  EXPECT_EQ(second->state->value.seq, 9u);
  release_store(second, *clock);
}

TEST_F(DiagFilesTest, LoadKeepsTheNewest1000AheadOfEventsAlreadyInMemory) {
  std::string text;
  for (std::uint64_t seq = 1; seq <= 1005; ++seq) text += event_line("user-1", seq) + "\n";
  ASSERT_TRUE(write_file(file("diag-events.jsonl"), text));
  sign_in(*store);
  ASSERT_TRUE(record_diag(*store, "app", "early"));  // recorded before the load
  ASSERT_TRUE(load_diagnostics(*store, dir.path()));

  ASSERT_EQ(state().queue.size(), 1000u);
  // The loaded 1000 were 6..1005; with the in-memory event at the back, 7..1005 remain.
  EXPECT_EQ(state().queue.front().event.find("seq")->as_u64(), 7u);
  EXPECT_EQ(state().queue.back().event.find("kind")->as_string(), "early");
  EXPECT_EQ(state().seq, 1005u);
  EXPECT_EQ(state().data_dir, dir.path());
}

TEST_F(DiagFilesTest, UncreatableDirectoryKeepsEventsInMemory) {
  ASSERT_TRUE(write_file(file("not-a-dir"), "x"));
  log::Capture capture;
  ASSERT_TRUE(load_diagnostics(*store, file("not-a-dir") / "data"));
  EXPECT_TRUE(capture.contains(
      "diagnostics: no data dir, events are not kept across restarts (NotADirectory)"));
  EXPECT_FALSE(state().data_dir);
  EXPECT_FALSE(store->wake);
  EXPECT_FALSE(store->writer);
}

TEST_F(DiagFilesTest, WriterSavesABurstOnceAfterGathering) {
  ASSERT_TRUE(load_diagnostics(*store, dir.path()));
  sign_in(*store);
  ASSERT_TRUE(record_diag(*store, "app", "a"));
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));  // gathering
  ASSERT_TRUE(record_diag(*store, "app", "b"));
  ASSERT_TRUE(record_diag(*store, "app", "c"));
  EXPECT_FALSE(std::filesystem::exists(file("diag-events.jsonl")));

  clock->advance(299ms);
  EXPECT_EQ(clock->sleepers(), 1);
  clock->advance(1ms);
  ASSERT_TRUE(eventually([&] {
    auto text = read_file(file("diag-events.jsonl"));
    return text && std::count(text->begin(), text->end(), '\n') == 3;
  }));
  // "diag-seq" is written after the events file is in place.
  EXPECT_TRUE(eventually([&] { return read_file(file("diag-seq")) == "103"; }));

  // The two later wake-ups were drained by that pass: the writer does not
  // start a second gathering, so closing the queue ends it while the clock
  // stands still (a writer gathering again would wait on the clock for ever).
  EXPECT_TRUE(release_store(store, *clock, 0ms));
}

TEST_F(DiagFilesTest, FailedSaveIsLoggedByKindAndRetriedNextTime) {
  ASSERT_TRUE(load_diagnostics(*store, dir.path()));
  sign_in(*store);
  ASSERT_TRUE(record_diag(*store, "app", "a"));
  // The directory stops taking the temporary file (this also works as root,
  // where a read-only mode would not stop the write).
  std::filesystem::create_directory(file("diag-events.jsonl.tmp"));
  log::Capture capture;
  flush_diagnostics(*store);
  EXPECT_EQ(capture.texts(log::Level::warn, kDiagLogTarget),
            std::vector<std::string>{"diagnostics: cannot save the event queue (IsADirectory)"});
  EXPECT_EQ(state().queue.size(), 1u);  // the queue is unaffected

  std::filesystem::remove(file("diag-events.jsonl.tmp"));
  flush_diagnostics(*store);
  EXPECT_EQ(capture.texts(log::Level::warn).size(), 1u);
  EXPECT_TRUE(read_file(file("diag-events.jsonl")));
}

}  // namespace
}  // namespace zuli
