/*
 * Tests for `spawn_thread` and the panic hook: a thread gets the name and stack asked for and
 * gives back its body's value, and a name that is too long is refused before the body runs. An
 * exception or panic that ends a thread runs the hook exactly once and comes back from `join` as
 * an error. Other cases cover `set_hook` handing back the hook it replaces, a hook that panics not
 * recursing, the terminate handler, and `exit_fatal`.
 */
#include "util/thread.hpp"
#include "panic_hook_recorder.hpp"
#include "util/panic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zuli {
namespace {

using ::testing::HasSubstr;

using test_support::PanicHookRecorder;

TEST(NamedThread, RunsWithItsNameAndStackAndGivesItsValue) {
  constexpr std::size_t stack = 8 * 1024 * 1024;
  auto thread = spawn_thread(ThreadOptions{"gen-context", stack}, [] {
    // Linux thread names hold at most 15 bytes plus the terminating NUL.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the stack size reported is the one it
    // actually got.
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return std::pair<std::string, std::size_t>(name, size);
  });
  ASSERT_TRUE(thread.has_value()) << thread.error().text;
  auto result = thread->join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->first, "gen-context");
  // The check is at least, not equal, because the system may round the stack size up.
  EXPECT_GE(result->second, stack);
}

TEST(NamedThread, TakesAMoveOnlyBody) {
  auto owned = std::make_unique<int>(41);
  auto thread = spawn_thread(ThreadOptions{"move-only", 0},
                             [owned = std::move(owned)] { return *owned + 1; });
  ASSERT_TRUE(thread.has_value());
  EXPECT_EQ(thread->join(), 42);
}

TEST(NamedThread, RefusesANameLongerThanFifteenBytes) {
  bool ran = false;
  // This name is 16 bytes, one over the limit, so it is refused with EINVAL and the body never
  // runs.
  auto thread = spawn_thread(ThreadOptions{"sixteen-bytes-xx", 0}, [&] { ran = true; });
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().error_number, EINVAL);
  EXPECT_FALSE(ran);
  // Fifteen bytes is the longest name that is accepted.
  auto fifteen = spawn_thread(ThreadOptions{"fifteen-bytes-x", 0}, [] {});
  ASSERT_TRUE(fifteen.has_value());
  EXPECT_TRUE(fifteen->join().has_value());
}

TEST(NamedThread, AnEscapingExceptionRunsTheHookOnceAndEndsOnlyThatThread) {
  PanicHookRecorder hook;
  auto thread = spawn_thread(ThreadOptions{"thrower", 0},
                             []() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_TRUE(thread.has_value());
  // `join` hands back the escaped exception as an error value instead of rethrowing it.
  auto result = thread->join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "disk on fire");
  auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, "thrower");
  EXPECT_EQ(seen[0].message, "disk on fire");
  EXPECT_THAT(seen[0].location, HasSubstr("thrower"));
}

TEST(NamedThread, APanicIsReportedWhereItWasRaisedNotAgainAtTheEdge) {
  PanicHookRecorder hook;
  auto thread = spawn_thread(ThreadOptions{"panicker", 0}, [] { panic::panic("bad state"); });
  ASSERT_TRUE(thread.has_value());
  auto result = thread->join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "bad state");
  auto seen = hook.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, "panicker");
  // The location is the panic's own source position, and the single run of the hook shows that the
  // thread's edge does not report it again.
  EXPECT_THAT(seen[0].location, HasSubstr("tests/util/thread_test.cpp:"));
}

TEST(PanicHook, SetHookHandsBackTheHookItReplaces) {
  std::vector<std::string> calls;
  auto original = panic::set_hook([&](const panic::PanicInfo&) { calls.push_back("first"); });
  auto first = panic::set_hook([&](const panic::PanicInfo&) { calls.push_back("second"); });
  // Calling the hook that was handed back runs the first hook, so set_hook returns the hook it
  // replaced.
  first(panic::PanicInfo{"t", "here", "m"});
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
  panic::set_hook(original);
}

TEST(PanicHook, APanicInsideTheHookDoesNotRecurse) {
  int calls = 0;
  auto original = panic::set_hook([&](const panic::PanicInfo&) {
    ++calls;
    // A panic raised inside the hook must not run the hook again.
    panic::run_hook(panic::PanicInfo{"t", "inner", "again"});
  });
  testing::internal::CaptureStderr();
  panic::run_hook(panic::PanicInfo{"t", "outer", "once"});
  std::string err = testing::internal::GetCapturedStderr();
  panic::set_hook(original);
  EXPECT_EQ(calls, 1);
  // The inner panic is written to stderr instead of going through the hook.
  EXPECT_THAT(err, HasSubstr("thread 't' panicked at inner:\nagain"));
}

using PanicDeathTest = ::testing::Test;

TEST_F(PanicDeathTest, TerminateRunsTheHookThenAborts) {
  // The block runs in a child process, so the hook and terminate handler installed inside it do
  // not affect other tests.
  EXPECT_DEATH(
      {
        panic::set_hook([](const panic::PanicInfo& info) {
          std::fprintf(stderr, "recorded %s\n", std::string(info.message).c_str());
        });
        panic::install_terminate_handler();
        auto thread = spawn_thread(ThreadOptions{"noexcept-edge", 0}, []() noexcept {
          try {
            throw std::logic_error("escaped noexcept");
          } catch (...) {
            // std::terminate calls the installed handler, which runs the hook and then aborts the
            // process.
            std::terminate();
          }
        });
        (void)thread->join();
      },
      "recorded escaped noexcept");
}

TEST_F(PanicDeathTest, ExitFatalWritesItsMessageAndEndsWith101) {
  // The message goes to stderr and the process exits with code 101.
  EXPECT_EXIT(panic::exit_fatal("http client: no TLS"), ::testing::ExitedWithCode(101),
              "http client: no TLS");
}

}  // namespace
}  // namespace zuli
