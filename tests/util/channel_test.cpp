/*
 * Exercises the channel from plain threads and from tasks on a Runtime: ordering, the close after
 * the last Sender copy or the receiver's close, back-pressure on a bounded channel, and
 * cancellation of a pending receive. Threads use blocking send and recv, tasks the awaitable
 * forms, and both meet on one channel. Most tests poll waiting_senders or receiver_waiting through
 * eventually, so an assertion runs only once the other side is parked.
 */
#include "util/channel.hpp"

#include "support/hang_bound.hpp"
#include "util/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::kWait;

TEST(Channel, UnboundedKeepsOrderAndClosesAfterTheLastSenderCopy) {
  auto [tx, rx] = unbounded_channel<int>();
  Sender<int> copy = tx;
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(tx.try_send(int(i)), SendStatus::sent);
  tx.reset();
  EXPECT_EQ(rx.try_recv().value(), 0);
  auto rest = rx.drain();
  ASSERT_EQ(rest.size(), 999u);
  EXPECT_EQ(rest.front(), 1);
  EXPECT_EQ(rest.back(), 999);
  EXPECT_EQ(rx.try_recv().error(), RecvError::empty);  // `copy` still lives
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::empty);
  // The thread owns the last sender; its reset after sending 7 is what lets the second recv return
  // nullopt.
  std::thread last([copy = std::move(copy)]() mutable {
    copy.send(7);
    copy.reset();
  });
  EXPECT_EQ(rx.recv(), std::optional<int>(7));
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
  last.join();
}

TEST(Channel, BoundedSenderWaitsForRoom) {
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), SendStatus::sent);
  EXPECT_EQ(tx.try_send(2), SendStatus::sent);
  int kept = 3;
  EXPECT_EQ(tx.try_send(std::move(kept)), SendStatus::full);
  std::atomic<bool> sent{false};
  std::thread sender([&, tx = tx] {
    EXPECT_TRUE(tx.send(3));
    sent = true;
  });
  // Once the sender is parked, neither the send nor the queue has moved: the value 3 waits outside
  // the two slots.
  EXPECT_TRUE(eventually([&] { return rx.waiting_senders() == 1; }));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx.recv(), std::optional<int>(1));
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(rx.drain(), (std::vector<int>{2, 3}));
}

TEST(Channel, DroppingTheReceiverRefusesSendersAndReleasesBlockedOnes) {
  auto [tx, rx] = bounded_channel<std::string>(1);
  EXPECT_EQ(tx.try_send("a"), SendStatus::sent);
  std::atomic<int> result{-1};
  // The single slot holds "a", so this send parks until rx.close releases it with false.
  std::thread blocked([&, tx = tx] { result = tx.send("b") ? 1 : 0; });
  EXPECT_TRUE(eventually([&] { return rx.waiting_senders() == 1; }));
  rx.close();
  blocked.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send("c"), SendStatus::closed);
}

class ChannelTaskTest : public ::testing::Test {
 protected:
  Runtime rt{Runtime::Options{.worker_threads = 3, .blocking_threads = 1, .name = "chan"}};
};

TEST_F(ChannelTaskTest, TaskReceivesFromThreadsInOrderUntilClosed) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<int> got;
  // The loop ends when async_recv yields an empty optional, which happens once the producer's
  // sender, the only one, is destroyed.
  TaskHandle h = rt.spawn([&, rx = std::move(rx)]() mutable -> Task<> {
    while (auto v = co_await rx.async_recv()) got.push_back(*v);
  });
  // Now and then the producer lets the task catch up and wait again, so that
  // values reach both a waiting receive and the queue.
  std::atomic<bool> caught_up{true};
  std::thread producer([&caught_up, tx = std::move(tx)]() mutable {
    for (int i = 0; i < 200; ++i) {
      tx.send(i);
      // At values 0, 50, 100 and 150 the producer waits until the task is parked in a receive;
      // caught_up records whether it ever failed to get there.
      if (i % 50 == 0 && !eventually([&] { return tx.receiver_waiting(); })) caught_up = false;
    }
  });
  producer.join();
  EXPECT_TRUE(caught_up.load());
  ASSERT_TRUE(h.wait_for(kWait));
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], i);
}

TEST_F(ChannelTaskTest, AbortedReceiverLosesNothing) {
  auto [tx, rx] = unbounded_channel<int>();
  auto rx_ptr = std::make_shared<Receiver<int>>(std::move(rx));
  // rx is shared so the test can still read from it after the task holding the other copy is
  // aborted.
  TaskHandle h = rt.spawn([rx_ptr]() -> Task<> {
    co_await rx_ptr->async_recv();
    ADD_FAILURE() << "the receive should have been aborted";
  });
  ASSERT_TRUE(eventually([&] { return tx.receiver_waiting(); }));
  h.abort();
  ASSERT_TRUE(h.wait_for(kWait));
  // Sent after the abort, the value must land in the queue rather than in the cancelled receive.
  tx.send(5);
  EXPECT_EQ(rx_ptr->try_recv().value(), 5);
}

TEST_F(ChannelTaskTest, ReceiveRacingATimerKeepsTheValueQueued) {
  // The wait-for-one pattern of the relay link: when the timer wins, the
  // cancelled receive must leave later values in the channel.
  auto [tx, rx] = unbounded_channel<int>();
  int outcome = -1;
  TaskHandle h = rt.spawn([&, rx = std::move(rx)]() mutable -> Task<> {
    namespace ex = boost::asio::experimental;
    // Nothing is sent before the 1 ms timer fires, so the timer, the first member of the group,
    // finishes first and order[0] is 0.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
    auto [order, timer_ec, recv_ec, value] =
        co_await ex::make_parallel_group(timer.async_wait(boost::asio::deferred),
                                         rx.async_recv(timer.get_executor(), boost::asio::deferred))
            .async_wait(ex::wait_for_one(), boost::asio::use_awaitable);
    outcome = static_cast<int>(order[0]);
    EXPECT_EQ(recv_ec, boost::asio::error::operation_aborted);
    EXPECT_FALSE(value.has_value());
    tx.send(9);
    auto next = co_await rx.recv_async();
    EXPECT_EQ(next, std::optional<int>(9));
  });
  ASSERT_TRUE(h.wait_for(kWait));
  EXPECT_EQ(outcome, 0);
}

TEST_F(ChannelTaskTest, AsyncSenderWaitsForRoomAndIsRefusedWhenTheReceiverGoes) {
  auto [tx, rx] = bounded_channel<int>(1);
  std::atomic<int> stage{0};
  std::vector<bool> results;
  TaskHandle h = rt.spawn([&, tx = tx]() -> Task<> {
    results.push_back(co_await tx.send_async(1));
    stage = 1;
    results.push_back(co_await tx.send_async(2));  // waits for room
    stage = 2;
    results.push_back(co_await tx.async_send(3));  // waits, then refused
    stage = 3;
  });
  // The task has sent 1 into the single slot and parked on 2.
  ASSERT_TRUE(eventually([&] { return rx.waiting_senders() == 1; }));
  EXPECT_EQ(stage.load(), 1);
  EXPECT_EQ(rx.recv(), std::optional<int>(1));
  // Taking 1 frees the slot for 2, and the task then parks on 3.
  ASSERT_TRUE(eventually([&] { return stage.load() == 2 && rx.waiting_senders() == 1; }));
  EXPECT_EQ(rx.size(), 1u);
  rx.close();
  ASSERT_TRUE(h.wait_for(kWait));
  EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
}

TEST_F(ChannelTaskTest, DrainTakesTheValuesOfWaitingSendersToo) {
  auto [tx, rx] = bounded_channel<int>(1);
  EXPECT_EQ(tx.try_send(1), SendStatus::sent);
  bool sent = false;
  TaskHandle h = rt.spawn([&, tx = tx]() -> Task<> { sent = co_await tx.async_send(2); });
  ASSERT_TRUE(eventually([&] { return rx.waiting_senders() == 1; }));
  // Drain takes the queued 1 and also the parked sender's 2, and that sender's send then reports
  // true.
  auto all = rx.drain();
  ASSERT_TRUE(h.wait_for(kWait));
  EXPECT_EQ(all, (std::vector<int>{1, 2}));
  EXPECT_TRUE(sent);
}

TEST_F(ChannelTaskTest, ManyProducersThroughASmallBoundNothingLostOrReordered) {
  constexpr int kProducers = 6;
  constexpr int kEach = 3000;
  auto [tx, rx] = bounded_channel<std::pair<int, int>>(4);
  std::vector<int> next(kProducers, 0);
  std::atomic<bool> in_order{true};
  int total = 0;
  TaskHandle consumer = rt.spawn([&, rx = std::move(rx)]() mutable -> Task<> {
    while (auto v = co_await rx.recv_async()) {
      auto [who, n] = *v;
      // Each producer sends 0, 1, 2 and so on; next[who] holds the number expected from it, so any
      // gap or swap clears in_order.
      if (next[who] != n) in_order = false;
      next[who] = n + 1;
      ++total;
    }
  });
  std::vector<std::thread> threads;
  std::vector<TaskHandle> tasks;
  for (int p = 0; p < kProducers; ++p) {
    if (p % 2 == 0) {
      // Even-numbered producers are threads with blocking send and odd ones are tasks with
      // send_async, so both kinds of waiter contend for the four slots.
      threads.emplace_back([p, tx = tx] {
        for (int i = 0; i < kEach; ++i) tx.send({p, i});
      });
    } else {
      tasks.push_back(rt.spawn([p, tx = tx]() -> Task<> {
        for (int i = 0; i < kEach; ++i) co_await tx.send_async({p, i});
      }));
    }
  }
  // Drops the test's own sender so the channel closes once every producer's copy is gone, which is
  // what ends the consumer loop.
  tx.reset();
  for (auto& t : threads) t.join();
  for (auto& t : tasks) ASSERT_TRUE(t.wait_for(10s));
  ASSERT_TRUE(consumer.wait_for(10s));
  EXPECT_EQ(total, kProducers * kEach);
  EXPECT_TRUE(in_order.load());
}

}  // namespace
}  // namespace zuli
