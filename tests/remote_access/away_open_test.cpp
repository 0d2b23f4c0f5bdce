// Opening a remote view: the order of the checks, the sealed request, the
// time window and replay memory, one view at a time, and the answer.
#include "remote_access/view/away_open.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "away_fixture.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "remote_access/view/away_state.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::take_summaries;

// Builds a 32-byte key with every byte set to fill; different fills give the distinct keys the
// seal tests need.
SecretKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return SecretKey(std::span<const std::uint8_t, 32>(bytes));
}

// A nonce with every byte set to fill. Tests change the fill so each request carries a nonce not
// yet remembered.
ViewNonce nonce_of(std::uint8_t fill) {
  ViewNonce nonce{};
  nonce.fill(fill);
  return nonce;
}

// The object form of the sealed plaintext: the view nonce in base64url and the unix timestamp.
std::string plain_text(const ViewNonce& nonce, std::int64_t ts) {
  return R"({"view_nonce":")" + base64url_encode(nonce) + R"(","ts":)" + std::to_string(ts) + "}";
}

class OpenTest : public test_support::AwayTest {
 public:
  // Given to the open code as unix_now, so timestamps in the tests are measured against it.
  static constexpr std::int64_t kNow = 1'700'000'000;

  // Seals the plaintext under the pair key, or under key when one is given, with the open
  // request's associated data. Every request carries seq 7, which the refusal text expects.
  protocol::AwayOpen request(std::string plaintext, std::string phone_id = "phone-a",
                             const SecretKey* key = nullptr) {
    const auto associated = open_associated_data();
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size());
    Sealed sealed = seal(key ? *key : pair_key, associated, bytes).value();
    return protocol::AwayOpen{
        .seq = 7, .phone_id = std::move(phone_id), .nonce = sealed.nonce, .sealed = sealed.sealed};
  }
  protocol::AwayOpen request_at(std::int64_t ts, std::uint8_t nonce = 1,
                                std::string phone_id = "phone-a") {
    return request(plain_text(nonce_of(nonce), ts), std::move(phone_id));
  }

  // The generation is read when the context is built, so a context made before a generation bump
  // carries the old value. The lookup counts its calls and knows phone-a and phone-b, both with
  // the same pair key. The display count comes from the fixture's displays.
  OpenContext context() {
    return OpenContext{
        .started_at = clock->now(),
        .unix_now = kNow,
        .not_before_unix = 0,
        .generation = core->away_access_state.generation.load(),
        .session_locked = false,
        .pair_key_lookup = [this](std::string_view phone_id) -> std::optional<PairKeyFound> {
          ++lookups;
          if (phone_id != "phone-a" && phone_id != "phone-b") return std::nullopt;
          return PairKeyFound{.name = phone_id == "phone-a" ? "Pixel" : "Galaxy",
                              .pair_key = pair_key};
        },
        .display_count = [this] { return displays; }};
  }
  void open(const protocol::AwayOpen& r) { open_away_view(*core, sink, ui, r, context(), *clock); }
  void open(const protocol::AwayOpen& r, const OpenContext& c) {
    open_away_view(*core, sink, ui, r, c, *clock);
  }
  std::string last_sent() { return sink.sent().empty() ? "" : sink.sent().back(); }
  // The exact refusal line for seq 7 with the given reason.
  std::string refusal(std::string_view reason) {
    return R"({"type":"away_opened","seq":7,"ok":false,"reason":")" + std::string(reason) + "\"}";
  }

  SecretKey pair_key = key_of(0x42);
  std::optional<std::uint32_t> displays = 2;
  int lookups = 0;
};

// The 36-character id with '4' at index 14 fits the version-4 UUID text layout. The view key is
// derived from the pair key, the view nonce and the id. remote_state goes out before away_opened.
TEST_F(OpenTest, AnApprovedPhoneOpensAViewWithItsOwnKey) {
  open(request_at(kNow));
  const auto view = current_view_snapshot(core->away_access_state);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->view_id.size(), 36u);
  EXPECT_EQ(view->view_id[14], '4');
  EXPECT_EQ(view->phone_name, "Pixel");
  EXPECT_EQ(view->opened_at, clock->now());
  const auto expected_key = derive_view_key(pair_key, nonce_of(1), view->view_id).value();
  EXPECT_TRUE(std::equal(view->view_key.span().begin(), view->view_key.span().end(),
                         expected_key.span().begin()));
  EXPECT_TRUE(core->presentation_on.load());
  EXPECT_TRUE(view_timings().contains(view->view_id));
  EXPECT_EQ(sink.sent(),
            (std::vector<std::string>{R"({"type":"remote_state","allowed":true})",
                                      R"({"type":"away_opened","seq":7,"ok":true,"view_id":")" +
                                          view->view_id + R"(","displays":2})"}));
  EXPECT_EQ(ui.calls(), std::vector<std::string>{"show " + view->view_id + " Pixel"});
  EXPECT_TRUE(logs.contains("event=away_view_opened seq=7 view_id=" + view->view_id +
                            " replaced=false remembered=1"));
  EXPECT_TRUE(
      logs.contains("event=away_open outcome=ok view_id=" + view->view_id + " seq=7 displays=2"));
}

// arrange may change the fixture and the context and returns the request to open. looked_up says
// whether the pair-key lookup must have run before the refusal.
struct Refusal {
  std::string name;
  std::function<protocol::AwayOpen(OpenTest&, OpenContext&)> arrange;
  std::string reason;
  bool looked_up;
};

class OrderTest : public OpenTest, public ::testing::WithParamInterface<Refusal> {};

// The sink and the lookup count are cleared after arrange, so setup such as install_view does not
// disturb the checks. Each refusal writes a refused line followed by an outcome line.
TEST_P(OrderTest, RefusesWithTheFirstFailedCheck) {
  const Refusal& c = GetParam();
  OpenContext ctx = context();
  const protocol::AwayOpen r = c.arrange(*this, ctx);
  sink.clear();
  lookups = 0;
  open(r, ctx);
  EXPECT_EQ(last_sent(), refusal(c.reason)) << c.name;
  EXPECT_EQ(lookups > 0, c.looked_up) << c.name;
  const auto infos = logs.texts(log::Level::info, "zuli_desktop_lib::remote_access");
  ASSERT_GE(infos.size(), 2u);
  EXPECT_EQ(infos[infos.size() - 2], "event=away_open_refused seq=7 reason=" + c.reason);
  EXPECT_EQ(infos.back(), "event=away_open outcome=" + c.reason + " seq=7");
}

// The cases follow the order of the checks. The switch and in-force come before everything, with
// no lookup. A locked session comes before approval. The seal, staleness and busy come after the
// lookup. Staleness is checked before busy.
INSTANTIATE_TEST_SUITE_P(
    InOrder, OrderTest,
    ::testing::Values(Refusal{"switch off",
                              [](OpenTest& t, OpenContext&) {
                                t.core->away_access_state.on.store(false);
                                return t.request_at(OpenTest::kNow);
                              },
                              "switch_off", false},
                      Refusal{"not in force, whatever else is wrong",
                              [](OpenTest& t, OpenContext& c) {
                                t.core->away_access_state.in_force.store(false);
                                c.session_locked = true;
                                // Even with the session locked and an unknown phone, the switch
                                // not being in force wins.
                                return t.request_at(OpenTest::kNow, 1, "unknown");
                              },
                              "switch_off", false},
                      Refusal{"locked before approval",
                              [](OpenTest& t, OpenContext& c) {
                                c.session_locked = true;
                                return t.request_at(OpenTest::kNow, 1, "unknown");
                              },
                              "locked", false},
                      Refusal{"not approved",
                              [](OpenTest& t, OpenContext&) {
                                return t.request_at(OpenTest::kNow, 1, "unknown");
                              },
                              "not_approved", true},
                      Refusal{"sealed under another key",
                              [](OpenTest& t, OpenContext&) {
                                const SecretKey other = key_of(0x43);
                                return t.request(plain_text(nonce_of(1), OpenTest::kNow), "phone-a",
                                                 &other);
                              },
                              "bad_seal", true},
                      Refusal{"stale before busy",
                              [](OpenTest& t, OpenContext&) {
                                t.install_view("theirs", "phone-b");
                                // 61 s ahead is outside the window, so stale is reported although
                                // another phone's view is also open.
                                return t.request_at(OpenTest::kNow + 61);
                              },
                              "stale", true},
                      Refusal{"before the program started",
                              [](OpenTest& t, OpenContext& c) {
                                c.not_before_unix = OpenTest::kNow - 5;
                                return t.request_at(OpenTest::kNow - 10);
                              },
                              "stale", true},
                      Refusal{"another phone's view is open",
                              [](OpenTest& t, OpenContext&) {
                                t.install_view("theirs", "phone-b");
                                return t.request_at(OpenTest::kNow);
                              },
                              "busy", true}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Stamps before the program's start were made before a restart, when the
// nonces remembered then were lost: the start itself still passes.
TEST_F(OpenTest, AStampAtTheProgramStartOpensAndOneSecondEarlierIsStale) {
  OpenContext ctx = context();
  ctx.not_before_unix = kNow - 30;
  open(request_at(kNow - 31, 1), ctx);
  EXPECT_EQ(last_sent(), refusal("stale"));
  EXPECT_FALSE(view_open());
  open(request_at(kNow - 30, 2), ctx);
  EXPECT_NE(last_sent().find(R"("ok":true)"), std::string::npos);
}

class SourceOf final : public RandomSource {
 public:
  // Fills counting bytes 1, 2, 3 and so on, or fails without writing when failing is set.
  bool fill(std::span<std::uint8_t> out) override {
    ++calls;
    if (failing) return false;
    for (auto& b : out) b = next++;
    return true;
  }
  bool failing = false;
  std::uint8_t next = 1;
  int calls = 0;
};

// The view id comes only from the secure source: when it fails the request
// fails and nothing of it is kept, so the same request opens later.
TEST_F(OpenTest, TheViewIdIsDrawnFromTheSecureSourceAndItsFailureFailsTheRequest) {
  SourceOf source;
  source.failing = true;
  OpenContext ctx = context();
  ctx.random = &source;
  open(request_at(kNow, 1), ctx);
  EXPECT_EQ(source.calls, 1);
  EXPECT_EQ(last_sent(), refusal("failed"));
  EXPECT_FALSE(view_open());
  EXPECT_TRUE(core->away_access_state.seen_nonces.empty());
  EXPECT_FALSE(core->presentation_on.load());

  source.failing = false;
  open(request_at(kNow, 1), ctx);
  const auto view = current_view_snapshot(core->away_access_state);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->view_id, "01020304-0506-4708-890a-0b0c0d0e0f10");
}

// The context was built before the bump, so its generation is outdated. The request fails as
// superseded with one outcome line and no refused line.
TEST_F(OpenTest, ARequestHandedOverBeforeTheLinkRestartedFails) {
  OpenContext ctx = context();
  core->away_access_state.generation.fetch_add(1);
  logs.clear();
  open(request_at(kNow), ctx);
  EXPECT_EQ(last_sent(), refusal("failed"));
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::remote_access"),
            std::vector<std::string>{"event=away_open outcome=failed seq=7 superseded=true"});
  EXPECT_FALSE(view_open());
}

// ±60 s both open; the nonce is taken from the timestamp's low byte so each request is fresh. 61 s
// back is stale.
TEST_F(OpenTest, TheTimeWindowIsSixtySecondsEitherWay) {
  for (std::int64_t ts : {kNow + 60, kNow - 60}) {
    open(request_at(ts, static_cast<std::uint8_t>(ts & 0xff)));
    EXPECT_NE(last_sent().find(R"("ok":true)"), std::string::npos) << ts;
  }
  open(request_at(kNow - 61, 9));
  EXPECT_EQ(last_sent(), refusal("stale"));
}

// The nonce is remembered even though the first request was refused as busy, so after the other
// view is taken the same request is a replay and reads stale.
TEST_F(OpenTest, ANonceIsSpentOnceForTenMinutesEvenWhenRefusedBusy) {
  install_view("theirs", "phone-b");
  open(request_at(kNow, 1));
  EXPECT_EQ(last_sent(), refusal("busy"));
  (void)take_view(core->away_access_state);
  open(request_at(kNow, 1));
  EXPECT_EQ(last_sent(), refusal("stale")) << "replayed";

  // Exactly 600 s later the nonce is still remembered; a moment later it is not.
  clock->advance(600s);
  OpenContext ctx = context();
  ctx.unix_now = kNow + 600;
  open(request_at(kNow + 600, 1), ctx);
  EXPECT_EQ(last_sent(), refusal("stale"));
  clock->advance(1s);
  ctx = context();
  ctx.unix_now = kNow + 601;
  open(request_at(kNow + 601, 1), ctx);
  EXPECT_NE(last_sent().find(R"("ok":true)"), std::string::npos);
}

// Reopening from the same phone closes the first view with away_closed, records a "replaced"
// summary and shows the new view without a hide. Two nonces are now remembered.
TEST_F(OpenTest, TheSamePhoneReopeningReplacesItsView) {
  open(request_at(kNow, 1));
  const std::string first = current_view_snapshot(core->away_access_state)->view_id;
  (void)take_summaries();
  sink.clear();
  const std::size_t shown_before = ui.calls().size();
  open(request_at(kNow, 2));
  const std::string second = current_view_snapshot(core->away_access_state)->view_id;
  ASSERT_NE(first, second);
  EXPECT_EQ(sink.sent(),
            (std::vector<std::string>{
                R"({"type":"away_closed","view_id":")" + first + R"(","reason":"closed"})",
                R"({"type":"remote_state","allowed":true})",
                R"({"type":"away_opened","seq":7,"ok":true,"view_id":")" + second +
                    R"(","displays":2})"}));
  EXPECT_EQ(take_summaries(), std::vector<std::string>{"replaced"});
  const auto calls = ui.calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + long(shown_before), calls.end()),
            std::vector<std::string>{"show " + second + " Pixel"})
      << "no hide";
  EXPECT_TRUE(logs.contains("event=away_closed reason=closed view_id=" + first));
  EXPECT_TRUE(logs.contains("replaced=true remembered=2"));
}

// The reported count is held to 1..16, and no count reads as 1. Each case uses a new nonce.
TEST_F(OpenTest, TheDisplayCountIsClampedToOneToSixteen) {
  const std::pair<std::optional<std::uint32_t>, std::string> cases[] = {
      {0, "1"}, {17, "16"}, {std::nullopt, "1"}, {3, "3"}};
  std::uint8_t nonce = 10;
  for (const auto& [count, written] : cases) {
    displays = count;
    open(request_at(kNow, nonce++));
    EXPECT_NE(last_sent().find(R"("displays":)" + written + "}"), std::string::npos) << written;
  }
}

// The extreme stamps must be refused as stale, not wrapped by the window arithmetic. Their low
// seven bits, 0 and 127, give distinct nonces.
TEST_F(OpenTest, ExtremeTimestampsAreStaleNotOverflowed) {
  for (std::int64_t ts :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    open(request_at(ts, static_cast<std::uint8_t>(ts & 0x7f)));
    EXPECT_EQ(last_sent(), refusal("stale")) << ts;
  }
}

// The task makes sure an echo serves whichever view is open afterwards, even
// when the request itself was refused.
TEST_F(OpenTest, TheTaskStartsTheEchoForTheOpenViewAfterARefusalToo) {
  install_view("theirs", "phone-b");
  std::vector<std::string> echoed;
  OpenContext ctx = context();
  OpenTaskEnv env{
      .clock = clock,
      .not_before_unix = 0,
      .pair_key_lookup = ctx.pair_key_lookup,
      .display_count = ctx.display_count,
      .ensure_pointer_echo = [&](const AwayView& view) { echoed.push_back(view.view_id); }};
  clock->set_wall(Clock::Wall(std::chrono::seconds(kNow)));
  away_open_task(*core, sink, ui, request_at(kNow, 1), core->away_access_state.generation.load(),
                 env);
  EXPECT_EQ(last_sent(), refusal("busy"));
  EXPECT_EQ(echoed, std::vector<std::string>{"theirs"});

  (void)take_view(core->away_access_state);
  away_open_task(*core, sink, ui, request_at(kNow, 2), core->away_access_state.generation.load(),
                 env);
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(echoed[1], current_view_snapshot(core->away_access_state)->view_id);
}

// Both the object form, even with extra fields and a negative ts, and the two-element array form
// are read. A missing or fractional ts, a duplicate key, a short array, trailing text, a
// non-string nonce and a ts one past the int64 maximum are all refused.
TEST(OpenPlainTest, ReadsTheObjectOrArrayFormStrictly) {
  const std::string nonce = base64url_encode(nonce_of(1));
  const std::pair<std::string, bool> cases[] = {
      {R"({"ts":-5,"view_nonce":")" + nonce + R"(","extra":[1]})", true},
      {R"([")" + nonce + R"(",12])", true},
      {R"({"view_nonce":")" + nonce + R"("})", false},
      {R"({"view_nonce":")" + nonce + R"(","ts":1.5})", false},
      {R"({"view_nonce":")" + nonce + R"(","ts":1,"ts":2})", false},
      {R"([")" + nonce + R"("])", false},
      {R"({"view_nonce":")" + nonce + R"(","ts":1} x)", false},
      {R"({"view_nonce":7,"ts":1})", false},
      {R"({"view_nonce":")" + nonce + R"(","ts":9223372036854775808})", false},
  };
  for (const auto& [text, readable] : cases)
    EXPECT_EQ(read_open_plain(text).has_value(), readable) << text;
  EXPECT_EQ(read_open_plain(cases[0].first)->ts, -5);
}

// Each request is malformed in one place: a padded or 15-byte view nonce in the plaintext; a seal
// nonce that is unpadded, 11 bytes or 13 bytes; or a sealed field of 15 bytes. All answer bad_seal
// and open no view.
TEST_F(OpenTest, BadlyFormedSealsAndNoncesAreBadSeals) {
  protocol::AwayOpen good = request_at(kNow, 1);
  auto padded_nonce = request(R"({"view_nonce":")" + base64url_encode(nonce_of(1)) + R"(=","ts":)" +
                              std::to_string(kNow) + "}");
  auto short_nonce =
      request(R"({"view_nonce":")" + base64url_encode(std::vector<std::uint8_t>(15, 1)) +
              R"(","ts":)" + std::to_string(kNow) + "}");
  protocol::AwayOpen unpadded = good;
  // Eleven bytes encode to standard base64 ending in one '=', which is then stripped.
  unpadded.nonce = base64_encode(std::vector<std::uint8_t>(11, 0));
  ASSERT_EQ(unpadded.nonce.back(), '=');
  unpadded.nonce.pop_back();
  protocol::AwayOpen short_seal_nonce = good;
  short_seal_nonce.nonce = base64_encode(std::vector<std::uint8_t>(11, 0));
  protocol::AwayOpen long_nonce = good;
  long_nonce.nonce = base64_encode(std::vector<std::uint8_t>(13, 0));
  protocol::AwayOpen short_sealed = good;
  short_sealed.sealed = base64_encode(std::vector<std::uint8_t>(15, 0));
  for (const auto& r :
       {padded_nonce, short_nonce, unpadded, short_seal_nonce, long_nonce, short_sealed}) {
    open(r);
    EXPECT_EQ(last_sent(), refusal("bad_seal"));
  }
  EXPECT_FALSE(view_open());
}

}  // namespace
}  // namespace zuli
