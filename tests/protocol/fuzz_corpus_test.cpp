// Replays the fuzz seeds (one valid frame per kind) and a short run of
// mutations of them through the fuzz target's property, without clang.
#include "../../fuzz/round_trip.hpp"
#include "frame_mangler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace zuli::protocol {
namespace {

// The seeds by kind name (the file name without ".json"); empty when the
// source folder is not known.
std::map<std::string, std::string> load_seeds() {
  std::map<std::string, std::string> seeds;
  const char* source_dir = std::getenv("ZULI_TEST_SOURCE_DIR");
  if (source_dir == nullptr) return seeds;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(source_dir) / "fuzz/corpus")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    seeds[entry.path().stem().string()] = text.str();
  }
  return seeds;
}

TEST(FuzzCorpus, OneValidSeedPerKindKeepsTheProperty) {
  auto seeds = load_seeds();
  if (seeds.empty()) GTEST_SKIP() << "ZULI_TEST_SOURCE_DIR is not set (run through ctest)";
  EXPECT_EQ(seeds.size(), kMessageTypeCount);
  for (std::string_view name : kMessageTypeNames) {
    auto seed = seeds.find(std::string(name));
    ASSERT_NE(seed, seeds.end()) << "no seed for " << name;
    auto m = read_message(seed->second);
    ASSERT_TRUE(m.has_value()) << name << ": " << m.error().text;
    EXPECT_EQ(message_type_name(*m), name);
    EXPECT_EQ(fuzz::round_trip_fault(seed->second), "") << name;
  }
}

// Kept JSON (the events of "diag_events") stays in received order on the wire
// while the window value orders its members by name: a valid frame with event
// members out of name order keeps the property.
TEST(FuzzCorpus, KeptJsonOutOfNameOrderKeepsTheProperty) {
  const char* frames[] = {
      R"({"type":"diag_events","install":"i-1","dropped":2,)"
      R"("events":[{"k":"v","]":[1,-2,3.5e-7,null,true]},"x"]})",
      R"({"type":"diag_events","install":"i","dropped":0,"events":[{"z":{"b":1,"a":2},"a":[]}]})",
  };
  for (const char* frame : frames) EXPECT_EQ(fuzz::round_trip_fault(frame), "") << frame;
}

// Any mangled frame gives one answer, and one that reads keeps the property
// (the sanitizer build makes this test meaningful).
TEST(FuzzCorpus, MangledSeedsKeepTheProperty) {
  auto seeds = load_seeds();
  if (seeds.empty()) GTEST_SKIP() << "ZULI_TEST_SOURCE_DIR is not set (run through ctest)";
  std::vector<std::string> frames;
  for (const auto& [name, text] : seeds) frames.push_back(text);
  std::mt19937 rng(20261214);
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string frame = mangle_frame(frames[rng() % frames.size()], frames, rng);
    ASSERT_EQ(fuzz::round_trip_fault(frame), "") << frame;
  }
}

}  // namespace
}  // namespace zuli::protocol
