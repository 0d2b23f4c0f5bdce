/*
 * Checks that VersionProbe runs its source only once, even when several threads ask first at the
 * same time, and that later calls are answered without running it again. "unknown" is returned
 * when the source yields nothing or is null. parse_ver_output takes the text after the first
 * "Version " up to "]" or the end of the text, trimmed, with invalid UTF-8 replaced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "diagnostics/version_probe.hpp"
#include "support/hang_bound.hpp"

namespace zuli {
namespace {

TEST(ParseVerOutput, TakesTheTextAfterVersionUpToTheBracket) {
  struct Case {
    std::string output;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"\r\nMicrosoft Windows [Version 10.0.26100.4061]\r\n", "10.0.26100.4061"},
      {"Microsoft Windows [Version 10.0.19045.5247]", "10.0.19045.5247"},
      {"Windows [Version  10.0.1 \r\n", "10.0.1"},       // no "]": the rest, trimmed
      {"Microsoft Windows [versie 10.0.1]", "unknown"},  // no "Version "
      {"", "unknown"},
      {"[Version ]", "unknown"},         // empty version
      {"[Version 1] [Version 2]", "1"},  // the first one
      {"[Version 10.\xFF"
       "0]",
       "10.\xEF\xBF\xBD"
       "0"},  // invalid UTF-8 replaced
  };
  // Each failing case prints its raw output, to show which input went wrong.
  for (const auto& c : cases) EXPECT_EQ(parse_ver_output(c.output), c.answer) << c.output;
}

// Counts its runs. A run first waits until `hold` is false, so that the
// other callers come to ask while it runs (the bound only stops a hang).
class CountingSource final : public VersionSource {
 public:
  CountingSource(std::atomic<int>& calls, std::optional<std::string> output,
                 std::function<bool()> hold = {})
      : calls_(calls), output_(std::move(output)), hold_(std::move(hold)) {}
  // Counts the call before holding, so the counter shows every run even while one is still
  // blocked.
  std::optional<std::string> version_output() override {
    calls_.fetch_add(1);
    if (hold_) {
      // Keeps the first run going until all eight threads have asked, so the others arrive while
      // it runs and must wait for its result instead of running the source themselves.
      EXPECT_TRUE(test_support::eventually([&] { return !hold_(); }));
    }
    return output_;
  }

 private:
  std::atomic<int>& calls_;
  std::optional<std::string> output_;
  std::function<bool()> hold_;
};

TEST(VersionProbe, ConcurrentFirstCallsRunTheCommandOnce) {
  std::atomic<int> calls{0};
  std::vector<std::string> answers(8);
  std::atomic<std::size_t> asking{0};
  VersionProbe probe(std::make_unique<CountingSource>(
      calls, "Windows [Version 10.0.22631.4602]", [&] { return asking.load() < answers.size(); }));
  std::vector<std::thread> threads;
  for (auto& answer : answers)
    threads.emplace_back([&] {
      asking.fetch_add(1);
      answer = probe.version();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  for (const auto& answer : answers) EXPECT_EQ(answer, "10.0.22631.4602");
  // A later call is answered from the stored result; calls stays at 1.
  EXPECT_EQ(probe.version(), "10.0.22631.4602");
  EXPECT_EQ(calls.load(), 1);
}

TEST(VersionProbe, ASourceThatCannotRunAnswersUnknown) {
  std::atomic<int> calls{0};
  VersionProbe probe(std::make_unique<CountingSource>(calls, std::nullopt));
  EXPECT_EQ(probe.version(), "unknown");
  // A null source is accepted and answers "unknown".
  EXPECT_EQ(VersionProbe(nullptr).version(), "unknown");
}

TEST(VersionProbe, TheSystemSourceGivesAVersion) {
  reset_windows_version_for_tests();  // asked here, whatever ran before
  const std::string version = windows_version();
  EXPECT_NE(version, "unknown");
  // The second call gives the same text.
  EXPECT_EQ(windows_version(), version);
}

}  // namespace
}  // namespace zuli
