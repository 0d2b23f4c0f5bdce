/*
 * Checks the diagnostics store. record_diag queues events only for a signed-in user whose consent
 * is not refused, builds each event with sorted keys, a UTC millisecond timestamp, a sequence
 * number and a filtered data object, and keeps at most 1000 events by dropping the oldest.
 * record_panic turns a panic location into one trimmed frame and saves to disk at once, with no
 * writer thread. When the state lock is held, even by the panicking thread, it gives up after a
 * wait bounded in real time, so a panic never hangs on diagnostics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "diag_test_support.hpp"
#include "diagnostics/diag_store.hpp"
#include "diagnostics/diag_wake.hpp"
#include "json/json.hpp"
#include "support/hang_bound.hpp"
#include "util/files.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using testing_diag::sign_in;
using testing_diag::TempDir;

// Each test gets a fresh store on a ManualClock it owns; state() reads the guarded value directly,
// without taking the state lock.
struct DiagStoreTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<DiagStore> store = make_diag_store(clock);
  DiagState& state() { return store->state->value; }
};

TEST_F(DiagStoreTest, NothingIsRecordedWithoutAUser) {
  // A fresh store already carries a 36-character install id, the length of hyphenated UUID text,
  // before anyone signs in.
  EXPECT_EQ(state().install_id.size(), 36u);
  // With no user_id set, record_diag returns false and leaves queue, seq and last_record
  // untouched.
  EXPECT_FALSE(record_diag(*store, "app", "device", {{"os", "x"}}));
  EXPECT_TRUE(state().queue.empty());
  EXPECT_EQ(state().seq, 0u);
  EXPECT_FALSE(state().last_record);
}

TEST_F(DiagStoreTest, ConsentDecidesWhetherAndHowEventsAreQueued) {
  struct Case {
    DiagConsent consent;
    bool queued;
    bool consented;
  };
  // Unknown consent still queues the event but marks it unconsented; only refused drops it, and
  // then seq does not advance either.
  for (Case c : {Case{DiagConsent::unknown, true, false}, Case{DiagConsent::given, true, true},
                 Case{DiagConsent::refused, false, false}}) {
    // A new store per case, so seq and queue start at zero each time; all cases share the
    // fixture's clock.
    auto s = make_diag_store(clock);
    sign_in(*s, c.consent, "u-7");
    EXPECT_EQ(record_diag(*s, "dictation", "insert"), c.queued);
    auto& st = s->state->value;
    ASSERT_EQ(st.queue.size(), c.queued ? 1u : 0u);
    EXPECT_EQ(st.seq, c.queued ? 1u : 0u);
    if (c.queued) {
      EXPECT_EQ(st.queue[0].consented, c.consented);
      EXPECT_EQ(st.queue[0].user, "u-7");
    }
  }
}

TEST_F(DiagStoreTest, EventObjectHasSortedKeysAndUtcMillis) {
  sign_in(*store);
  // The expected "at" text ends in .093Z: the milliseconds of this value are kept as three digits
  // in UTC.
  clock->set_wall(Clock::Wall(std::chrono::milliseconds(1'797'128'324'093)));
  const std::string utt = "0190a4c2-7b1e-7c3d-9f00-0123456789ab";
  ASSERT_TRUE(
      record_diag(*store, "dictation", "insert", {{"ok", true}, {"app", "notepad.exe"}}, utt));
  // Keys come out in alphabetical order at both levels: area, at, data, kind, seq, utt, and app
  // before ok, even though ok was passed first.
  EXPECT_EQ(
      json::write(state().queue[0].event),
      R"({"area":"dictation","at":"2026-12-13T02:18:44.093Z","data":{"app":"notepad.exe","ok":true},)"
      R"("kind":"insert","seq":1,"utt":"0190a4c2-7b1e-7c3d-9f00-0123456789ab"})");

  // A clock before 1970 reads as the epoch; no fields means no "data".
  clock->set_wall(Clock::Wall(-std::chrono::milliseconds(5'000)));
  // A wall time of -5000 ms is clamped to the epoch rather than rejected, and seq keeps counting
  // to 2.
  ASSERT_TRUE(record_diag(*store, "app", "device"));
  EXPECT_EQ(json::write(state().queue[1].event),
            R"({"area":"app","at":"1970-01-01T00:00:00.000Z","kind":"device","seq":2})");
  EXPECT_EQ(state().last_record, clock->now());
}

TEST_F(DiagStoreTest, OnlyCanonicalVersion7UtteranceIdsAreKept) {
  sign_in(*store);
  struct Case {
    const char* utt;
    bool kept;
  };
  // A bad id never fails the record: the event is still queued, and only its utt key is left out.
  for (Case c : {Case{"0190a4c2-7b1e-7c3d-9f00-0123456789ab", true},
                 Case{"0190A4C2-7B1E-7C3D-9F00-0123456789AB", false},    // uppercase
                 Case{"0190a4c2-7b1e-4c3d-9f00-0123456789ab", false},    // version 4
                 Case{"0190a4c2-7b1e-7c3d-cf00-0123456789ab", false},    // wrong variant
                 Case{"{0190a4c2-7b1e-7c3d-9f00-0123456789ab}", false},  // braces
                 Case{"", false}}) {
    ASSERT_TRUE(record_diag(*store, "dictation", "insert", {}, c.utt));
    EXPECT_EQ(state().queue.back().event.find("utt") != nullptr, c.kept) << c.utt;
  }
}

TEST_F(DiagStoreTest, TheThousandAndFirstEventPushesOutTheOldest) {
  sign_in(*store);
  // After 1001 records the first (seq 1) is evicted and counted in dropped, and the queue holds
  // seq 2 through 1001. So each event gets its seq before the cap is applied, and the oldest event
  // goes first.
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(record_diag(*store, "app", "device"));
  ASSERT_EQ(state().queue.size(), 1000u);
  EXPECT_EQ(state().dropped, 1u);
  EXPECT_EQ(state().queue.front().event.find("seq")->as_u64(), 2u);
  EXPECT_EQ(state().queue.back().event.find("seq")->as_u64(), 1001u);
}

TEST(SanitizeDiagFields, CutsStringsAndListsAndDropsNullsAndObjects) {
  std::string long_text(100, 'x');
  std::string korean;  // 90 three-byte characters: cut by characters, not bytes
  for (int i = 0; i < 90; ++i) korean += "\xEA\xB0\x80";
  json::Array many;
  // There are 35 strings of 50 letters each, so both the list-length limit and the per-item limit
  // come into play.
  for (int i = 0; i < 35; ++i) many.emplace_back(std::string(50, static_cast<char>('a' + i % 26)));

  json::Object out = sanitize_diag_fields({
      {"text", long_text},
      {"ko", korean},
      {"list", json::Value(many)},
      {"mixed", json::Value::array({1, "a", nullptr})},
      {"numbers", json::Value::array({1, 2})},
      {"gone", nullptr},
      {"nested", json::Value::object({{"a", 1}})},
      {"n", 7},
      {"flag", false},
  });
  json::Value v(out);
  // Strings are cut to 80 characters. Counting is by UTF-8 character, so the 90 three-byte
  // characters keep 80 of them, which is 240 bytes.
  EXPECT_EQ(v.find("text")->as_string(), std::string(80, 'x'));
  EXPECT_EQ(v.find("ko")->as_string().size(), 80u * 3);
  // Lists keep their first 30 items, and each string item is cut to 40 characters.
  ASSERT_EQ(v.find("list")->as_array().size(), 30u);
  EXPECT_EQ(v.find("list")->as_array()[0].as_string(), std::string(40, 'a'));
  // Inside a list only strings survive: the number and the null are removed. An all-number list
  // stays as an empty array rather than disappearing.
  EXPECT_EQ(*v.find("mixed"), json::Value::array({"a"}));
  EXPECT_EQ(*v.find("numbers"), json::Value::array());
  EXPECT_EQ(v.find("gone"), nullptr);
  EXPECT_EQ(v.find("nested"), nullptr);
  EXPECT_EQ(*v.find("n"), json::Value(7));
  std::vector<std::string> keys;
  // The sanitized object iterates in key order, which is why the event JSON above comes out with
  // sorted keys.
  for (const auto& [k, _] : out) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"flag", "ko", "list", "mixed", "n", "numbers", "text"}));
}

// Fields that are all null sanitize to an empty object, and an empty object is left out just as if
// no fields were given.
TEST_F(DiagStoreTest, OnlyNullFieldsLeaveNoData) {
  sign_in(*store);
  ASSERT_TRUE(record_diag(*store, "app", "device", {{"a", nullptr}, {"b", nullptr}}));
  EXPECT_EQ(state().queue[0].event.find("data"), nullptr);
}

TEST(PanicFrameText, StripsSrcAndUsesSlashes) {
  // Leading src segments are stripped, even when repeated as in src/src, and backslashes become
  // slashes. A path not starting with src keeps its full text.
  EXPECT_EQ(panic_frame_text({"src\\commands\\core_loop.rs", 1185}), "commands/core_loop.rs:1185");
  EXPECT_EQ(panic_frame_text({"src/src/lib.cpp", 3}), "lib.cpp:3");
  EXPECT_EQ(panic_frame_text({"C:\\deps\\asio\\impl\\x.hpp", 9}), "C:/deps/asio/impl/x.hpp:9");

  auto loc = parse_panic_location("src/lib.cpp:42:7");
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->file, "src/lib.cpp");
  EXPECT_EQ(loc->line, 42u);
  loc = parse_panic_location("C:\\x\\y.cpp:12");
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->file, "C:\\x\\y.cpp");
  EXPECT_EQ(loc->line, 12u);
  EXPECT_FALSE(parse_panic_location(""));
  EXPECT_FALSE(parse_panic_location("no location"));
}

TEST_F(DiagStoreTest, PanicRecordsTheLocationOnlyAndSavesAtOnce) {
  TempDir dir;
  sign_in(*store);
  // data_dir points at the temporary directory, so the immediate save lands there as
  // diag-events.jsonl.
  state().data_dir = dir.path();
  // The column (9) is dropped; data carries error "panic", where "cpp" and a one-frame list.
  record_panic(store, "src\\commands\\core_loop.cpp:1185:9");
  ASSERT_EQ(state().queue.size(), 1u);
  const json::Value& event = state().queue[0].event;
  EXPECT_EQ(event.find("kind")->as_string(), "crash");
  EXPECT_EQ(*event.find("data"),
            json::Value::object({{"error", "panic"},
                                 {"frames", json::Value::array({"commands/core_loop.cpp:1185"})},
                                 {"where", "cpp"}}));
  // Saved without a writer thread.
  auto saved = read_file(dir.path() / "diag-events.jsonl");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"crash\""), std::string::npos);

  // Another directory: the whole path, cut to 40 characters by the list filter.
  record_panic(store, PanicLocation{"/home/builder/.cargo/registry/src/index/crate/src/x.rs", 77});
  EXPECT_EQ(state().queue[1].event.find("data")->find("frames")->as_array()[0].as_string(),
            "/home/builder/.cargo/registry/src/index/");
  // Without a location the list is empty.
  record_panic(store, std::nullopt);
  EXPECT_EQ(*state().queue[2].event.find("data")->find("frames"), json::Value::array());
}

TEST(RecordPanic, DropsTheEventBeforeTheFirstWelcome) {
  auto store = make_diag_store(std::make_shared<ManualClock>());
  // No user is signed in here, so the panic event is dropped like any other record.
  record_panic(store, "src/lib.cpp:1");
  EXPECT_TRUE(store->state->value.queue.empty());
  record_panic(nullptr, "src/lib.cpp:1");  // no store: nothing to do
}

// The panic path bounds its lock waits in real time, also for a store on a
// manual clock that nobody moves.
TEST(RecordPanic, GivesUpWhenThePanickingThreadHoldsTheStateLock) {
  auto clock = std::make_shared<ManualClock>();
  auto store = make_diag_store(clock);
  sign_in(*store);
  std::atomic<bool> returned{false};
  std::chrono::steady_clock::duration waited{};
  // This thread takes the state lock itself before calling record_panic, as a panic raised under
  // the lock would, so a plain blocking lock would deadlock.
  std::thread panicking([&] {
    auto held = store->state->lock();
    const auto started = std::chrono::steady_clock::now();
    record_panic(store, "src/lib.cpp:10");
    waited = std::chrono::steady_clock::now() - started;
    returned = true;
  });
  // The deadline only bounds a hang; a panic path that waits on the manual
  // clock is let go by moving the clock, and the test fails.
  const bool returned_by_itself = test_support::eventually([&] { return returned.load(); }, 30s);
  const bool let_go = test_support::eventually([&] {
    if (returned) return true;
    clock->advance(1s);
    return false;
  });
  if (!let_go) {
    ADD_FAILURE() << "the panic path did not return, even with the clock moving";
    // The thread is stuck holding the lock, so joining it would hang the test; it is detached
    // instead.
    panicking.detach();
    return;
  }
  panicking.join();
  EXPECT_TRUE(returned_by_itself) << "the panic path waited on the store's clock";
  EXPECT_TRUE(store->state->value.queue.empty());
  // At least 250 ms of real time passed, so the panic path tried for its whole bound before giving
  // up.
  EXPECT_GE(waited, 250ms);
}

// The bounded lock wait counts its limit on the clock it is given: taken at
// once when free, given up after the limit when held (also by the caller).
TEST(TryLockWithin, TakesAFreeLockAtOnceAndGivesUpAfterItsLimitOnTheClock) {
  detail::OwnedMutex mutex;
  SteppingClock clock;  // each 1 ms step moves it
  // A free lock is taken on the first try, with no step slept.
  ASSERT_TRUE(detail::try_lock_within(mutex, 250ms, clock));
  EXPECT_EQ(clock.slept(), 0ms);
  // The same caller already holds it and it is not taken again: the call gives up after exactly
  // 250 steps of 1 ms.
  EXPECT_FALSE(detail::try_lock_within(mutex, 250ms, clock));
  EXPECT_EQ(clock.slept(), 250ms);
  mutex.unlock();
}

// While another thread holds the flush lock, record_panic still queues the event. It cannot save,
// and instead sends one wake to the writer.
TEST(RecordPanic, WakesTheWriterWhenTheFlushLockStaysTaken) {
  auto store = make_diag_store();
  sign_in(*store);
  auto [wake, wakes] = unbounded_channel<DiagWake>();
  store->wake = std::make_unique<DiagWaker>(DiagWaker{std::move(wake)});

  std::promise<void> held, release;
  // The holder blocks on the release future, so the flush lock stays taken until after
  // record_panic has returned.
  std::thread holder([&held, released = release.get_future()] {
    std::lock_guard lock(detail::diag_flush_mutex());
    held.set_value();
    released.wait();
  });
  const bool taken = held.get_future().wait_for(test_support::kWait) == std::future_status::ready;
  // record_panic is called only once the holder surely has the lock. Either way the holder is
  // released and joined before the assertion, so no thread is left waiting.
  if (taken) record_panic(store, "src/lib.cpp:10");
  release.set_value();
  holder.join();
  ASSERT_TRUE(taken) << "the flush lock was never taken";

  EXPECT_EQ(store->state->value.queue.size(), 1u);  // still queued
  EXPECT_EQ(wakes.size(), 1u);
}

TEST(RecordPanic, APanicOnAThreadHoldingTheLockEndsOnlyThatThread) {
  auto store = make_diag_store();
  sign_in(*store);
  // The previous hook is kept so it can be restored after each panicking thread.
  auto previous = panic::set_hook(
      [store](const panic::PanicInfo& info) { record_panic(store, info.location); });

  auto worker = spawn_thread(ThreadOptions{.name = "diag-panic"}, [&] {
    auto held = store->state->lock();
    // The panic happens with the state lock held, so the hook's record_panic gives up, and only
    // this thread ends.
    panic::panic("inside the diagnostics lock");
  });
  ASSERT_TRUE(worker);
  auto outcome = worker->join();  // returns: the hook gave up on the lock
  panic::set_hook(previous);
  // join reports the panicked thread as a failed outcome, and nothing was queued.
  EXPECT_FALSE(outcome);
  EXPECT_TRUE(store->state->value.queue.empty());

  // The lock was released by the unwinding; the next panic is recorded with
  // its location.
  panic::set_hook([store](const panic::PanicInfo& info) { record_panic(store, info.location); });
  // This thread panics without holding the lock, so its location is recorded.
  auto second = spawn_thread(ThreadOptions{.name = "diag-panic"}, [] { panic::panic("again"); });
  ASSERT_TRUE(second);
  (void)second->join();
  panic::set_hook(previous);
  ASSERT_EQ(store->state->value.queue.size(), 1u);
  const auto& frame =
      store->state->value.queue[0].event.find("data")->find("frames")->as_array().at(0).as_string();
  // Outside src/ the whole path stays.
  EXPECT_TRUE(frame.starts_with("tests/diagnostics/diag_store_test.cpp:")) << frame;
}

}  // namespace
}  // namespace zuli
