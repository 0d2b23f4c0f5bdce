// The relay side of diagnostics: welcomes, the consent answer, acknowledgements,
// connection ends and the batches of the tick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diag_upload/diag_upload.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class DiagUploadTest : public ::testing::Test {
 protected:
  DiagUploadTest() { state.install_id = "install-1"; }

  // Records n events for the signed-in user.
  void record(int n) {
    for (int i = 0; i < n; ++i) record_diag_event(state, "test", "event");
  }
  std::vector<std::string> users() const {
    std::vector<std::string> out;
    for (const auto& e : state.queue) out.push_back(e.user);
    return out;
  }
  std::uint64_t front_seq() const { return state.queue.front().event.find("seq")->as_u64(); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  DiagState state{clock};
};

TEST_F(DiagUploadTest, AWelcomeForAnotherUserKeepsOnlyThatUsersEvents) {
  state.user_id = "a";
  record(2);
  state.user_id = "b";
  record(1);
  state.user_id = "a";
  state.dropped = 5;
  ASSERT_TRUE(diag_on_welcome(state, "b", "10.0"));
  EXPECT_THAT(users(), ElementsAre("b", "b"));  // the kept one and the "device" event
  EXPECT_EQ(state.dropped, 0u);

  // The same user again keeps the queue as it is.
  ASSERT_TRUE(diag_on_welcome(state, "b", "10.0"));
  EXPECT_EQ(state.queue.size(), 3u);
  const auto& device = state.queue.back().event;
  EXPECT_EQ(device.find("kind")->as_string(), "device");
  const json::Value* data = device.find("data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->find("os")->as_string(), "windows");
  EXPECT_EQ(data->find("app_version")->as_string(), "0.3.43");
}

// The relay's user id goes into every queued event and every line of the
// file: an oversized one is not taken, and events of one user share one copy.
TEST_F(DiagUploadTest, AnOversizedUserIdIsNotTakenAndEventsShareTheId) {
  ASSERT_TRUE(diag_on_welcome(state, "u", "10.0"));
  record(1);
  EXPECT_EQ(&state.queue[0].user.str(), &state.queue[1].user.str());

  EXPECT_FALSE(diag_on_welcome(state, std::string(4 << 20, 'x'), "10.0"));
  EXPECT_FALSE(state.user_id);
  EXPECT_TRUE(state.session_live);
  EXPECT_FALSE(record_diag_event(state, "test", "event"));
  EXPECT_THAT(users(), ElementsAre("u", "u")) << "the earlier user's events wait";

  const std::string longest(kDiagUserIdMaxBytes, 'y');
  EXPECT_TRUE(diag_on_welcome(state, longest, "10.0"));
  EXPECT_EQ(state.user_id, longest);
}

TEST_F(DiagUploadTest, TheFirstEndOfAWelcomedConnectionIsRecordedLaterEndsCountReconnects) {
  diag_on_welcome(state, "u", "10.0");
  EXPECT_TRUE(diag_on_socket_closed(state, 1006));
  EXPECT_FALSE(diag_on_socket_closed(state, std::nullopt));
  EXPECT_FALSE(diag_on_socket_closed(state, std::nullopt));
  EXPECT_FALSE(diag_on_socket_closed(state, std::nullopt));
  const auto& closed = state.queue.back().event;
  EXPECT_EQ(closed.find("kind")->as_string(), "socket_closed");
  EXPECT_EQ(closed.find("data")->find("code")->as_u64(), 1006u);

  diag_on_welcome(state, "u", "10.0");
  EXPECT_EQ(state.queue.back().event.find("data")->find("reconnects")->as_u64(), 3u);
}

TEST_F(DiagUploadTest, TheConsentAnswerKeepsOrDropsTheEventsRecordedBeforeIt) {
  diag_on_welcome(state, "u", "10.0");  // recorded while the answer is unknown
  diag_on_answer(state, {.on = true, .default_ = true, .asked = false});
  EXPECT_EQ(state.queue.size(), 1u);  // on by default: kept

  DiagState explicit_state{clock};
  diag_on_welcome(explicit_state, "u", "10.0");
  diag_on_answer(explicit_state, {.on = true, .default_ = false, .asked = true});
  EXPECT_TRUE(explicit_state.queue.empty());  // never consented: removed
  record_diag_event(explicit_state, "test", "event");
  diag_on_answer(explicit_state, {.on = true, .default_ = false, .asked = true});
  EXPECT_EQ(explicit_state.queue.size(), 1u);  // agreed already: nothing changes

  state.dropped = 3;
  diag_on_answer(state, {.on = false, .default_ = false, .asked = true});
  EXPECT_TRUE(state.queue.empty());
  EXPECT_EQ(state.dropped, 0u);
  EXPECT_FALSE(record_diag_event(state, "test", "event"));
}

TEST_F(DiagUploadTest, BatchesWaitForQuietOrFiftyAndGoOneAtATime) {
  diag_on_welcome(state, "u", "10.0");
  diag_on_answer(state, {.on = true, .default_ = true, .asked = false});
  state.user_id = "other";
  record(1);  // never uploaded for "u"
  state.user_id = "u";
  record(48);  // 49 events of "u" with the device event
  clock->advance(1s);
  record(0);
  EXPECT_FALSE(diag_take_batch(state));  // under 3 s since the latest event
  clock->advance(2s);
  auto batch = diag_take_batch(state);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->events.size(), 49u);
  EXPECT_EQ(batch->install, "install-1");

  // One in flight: nothing new until 30 s have passed without an acknowledgement.
  record(60);
  EXPECT_FALSE(diag_take_batch(state));
  clock->advance(30s);
  batch = diag_take_batch(state);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->events.size(), 50u);
  const std::uint64_t upto = batch->events.back().find("seq")->as_u64();

  // The acknowledgement removes up to its seq and retires the batch; at 50
  // waiting the next batch goes at once.
  diag_on_saved(state, {.install = "install-1", .upto = upto});
  EXPECT_EQ(state.queue.front().user, "u");
  EXPECT_GT(front_seq(), upto);
  EXPECT_TRUE(diag_take_batch(state));
}

TEST_F(DiagUploadTest, AcknowledgementsOfAnotherInstallOrBelowTheQueueChangeNothing) {
  diag_on_welcome(state, "u", "10.0");
  diag_on_answer(state, {.on = true, .default_ = true, .asked = false});
  record(3);
  clock->advance(3s);
  auto batch = diag_take_batch(state);
  ASSERT_TRUE(batch);
  state.dropped = 4;
  batch = std::nullopt;
  diag_on_saved(state, {.install = "install-2", .upto = 100});
  EXPECT_EQ(state.queue.size(), 4u);
  diag_on_saved(state, {.install = "install-1", .upto = front_seq() - 1});
  EXPECT_EQ(state.queue.size(), 4u);
  EXPECT_TRUE(state.inflight_since.has_value());
}

TEST_F(DiagUploadTest, NothingGoesUpWithoutALiveWelcomedConnectionAndConsent) {
  diag_on_welcome(state, "u", "10.0");
  clock->advance(5s);
  EXPECT_FALSE(diag_take_batch(state));  // answer unknown
  diag_on_answer(state, {.on = true, .default_ = true, .asked = false});
  diag_on_socket_closed(state, std::nullopt);
  EXPECT_FALSE(diag_take_batch(state));  // connection gone
  diag_sign_out(state);
  EXPECT_TRUE(state.queue.empty());
  EXPECT_FALSE(state.user_id.has_value());
  EXPECT_EQ(state.consent, DiagConsent::unknown);
}

}  // namespace
}  // namespace zuli
