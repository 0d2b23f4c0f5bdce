/*
 * Tests how the desktop approves a phone through a short-lived approval code. The fixture builds a
 * Core over an in-memory secret backend and opens the code at a fixed time. A Phone builds a
 * signed approval request from its own key pair. Each answer is compared with an ok or refused
 * reply for the same request id, and the info log lines under the approve target are checked with
 * it. Stored phones are read back from the backend's away_phones_v1 entry, and the last test
 * covers the away notice's ok command on a temporary settings file.
 */
#include "remote_access/approve/away_approve.hpp"

#include <gtest/gtest.h>

#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "json/json.hpp"
#include "remote_access/approved_phones/approved_phones.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "settings/settings.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

using protocol::ApproveReason;

// Fixed clock value in seconds. A code opened at this time expires 300 seconds later, at
// 1700000300, as the logs show.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::string_view kDeviceId = "desk-1";

// Random source whose fill always reports failure, to show that opening the code fails without
// usable randomness.
class FailingRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t>) override { return false; }
};

// The phone's side of an approval: its key pair and the request it sends.
struct Phone {
  SecretKey secret;
  PublicKey pub{};
  std::string id;

  // Only bytes 0 and 31 of the secret are set, so different seeds give different key pairs. The
  // public key and the phone id both follow from the secret.
  explicit Phone(std::uint8_t seed) {
    secret.span()[0] = seed;
    secret.span()[31] = 0x40;
    pub = *desktop_public_key(secret);
    id = phone_id_for_key(pub);
  }

  // The MAC binds the code to the phone key, name and request id. Changing any of those without
  // re-signing makes the MAC check fail. The defaults are the values the tests compare against.
  protocol::PhoneApprove request(
      const SecretKey& code, std::string name = "Pixel 8",
      std::string request_id = "123e4567-e89b-12d3-a456-426614174000") const {
    const auto mac = *approval_mac(code, pub, name, request_id);
    return {.request_id = request_id,
            .desktop_id = std::string(kDeviceId),
            .phone_id = id,
            .phone_pub = base64url_encode(pub),
            .phone_name = name,
            .mac = base64url_encode(mac)};
  }
};

class ApprovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core gets no platform or HTTP service. Approved phones go to the credential store's
    // kAwayPhones store over the memory backend.
    auto made = make_core("http://relay.test",
                          CoreServices{.platform = nullptr,
                                       .http = nullptr,
                                       .credentials = credentials,
                                       .phone_store = credentials->secret_store(kAwayPhones)});
    ASSERT_TRUE(made);
    core = *made;
  }

  // Opens a fresh approval code at now and returns it. A failed open is recorded as a test failure
  // and yields a default key so the test can go on.
  SecretKey open(std::int64_t now = kNow) {
    auto opened = open_approval_code(core->approval_code, now);
    EXPECT_TRUE(opened);
    return opened ? opened->code : SecretKey{};
  }

  protocol::PhoneApproved approve(const protocol::PhoneApprove& request, std::int64_t now = kNow) {
    return approve_phone(*core, kDeviceId, request, now);
  }

  // Expected answers carry the request's own id, so a refusal is matched by id, ok flag and reason
  // together.
  static protocol::PhoneApproved refused(const protocol::PhoneApprove& request,
                                         ApproveReason reason) {
    return {.request_id = request.request_id, .ok = false, .reason = reason};
  }
  static protocol::PhoneApproved approved(const protocol::PhoneApprove& request) {
    return {.request_id = request.request_id, .ok = true, .reason = std::nullopt};
  }

  // The test keeps the backend so it can peek at stored values, count reads and make reads or
  // writes fail.
  std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
  std::shared_ptr<CredentialStore> credentials = std::make_shared<CredentialStore>(backend);
  std::shared_ptr<Core> core;
  Phone phone{7};
  log::Capture logs;
};

TEST_F(ApprovalTest, RightAfterConstructionTheCodeIsClosed) {
  SecretKey unknown;
  const auto request = phone.request(unknown);
  // No code has been opened yet, so any MAC is refused as expired.
  EXPECT_EQ(approve(request), refused(request, ApproveReason::Expired));
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::remote_access::approve"),
            std::vector<std::string>{"event=phone_approve outcome=expired phone_id=" + phone.id});
  // The expired refusal is given before the phone store is read at all.
  EXPECT_EQ(backend->calls().reads, 0);
}

TEST_F(ApprovalTest, ApprovesOnceThenAnswersUsed) {
  const SecretKey code = open();
  EXPECT_TRUE(logs.contains("event=approval_code outcome=made expires_at=1700000300"));
  const auto request = phone.request(code);
  EXPECT_EQ(approve(request), approved(request));
  // A successful approval writes the phone, with its key, name and approval time, under
  // away_phones_v1.
  const auto stored = parse_approved_phones(*backend->peek("away_phones_v1"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(
      (*stored)[0],
      (ApprovedPhone{
          .phone_id = phone.id, .phone_pub = phone.pub, .name = "Pixel 8", .approved_at = kNow}));
  // A used code refuses even the same request again.
  EXPECT_EQ(approve(request), refused(request, ApproveReason::Used));
  // A second phone sends the same default request id, so its Used refusal compares equal to
  // refused(request).
  EXPECT_EQ(approve(Phone(9).request(code)), refused(request, ApproveReason::Used));
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::remote_access::approve"),
            (std::vector<std::string>{"event=approval_code outcome=made expires_at=1700000300",
                                      "event=phone_approve outcome=ok phone_id=" + phone.id,
                                      "event=phone_approve outcome=used phone_id=" + phone.id,
                                      "event=phone_approve outcome=used phone_id=" + Phone(9).id}));
}

TEST_F(ApprovalTest, ExpiryAndClosing) {
  SecretKey code = open();
  // Expiry is inclusive: at kNow + 300 the code still works, at kNow + 301 it is expired. The
  // refused try does not use the code up.
  EXPECT_EQ(approve(phone.request(code), kNow + 301).reason, ApproveReason::Expired);
  EXPECT_EQ(approve(phone.request(code), kNow + 300).ok, true);  // the very second passes

  code = open();
  // Closing the open code turns later approvals into Expired refusals.
  close_approval_code(core->approval_code);
  EXPECT_EQ(approve(phone.request(code)).reason, ApproveReason::Expired);

  // A negative time gives expires_at 300 rather than 280, so opening treats the time as no earlier
  // than zero.
  auto before_1970 = open_approval_code(core->approval_code, -20);
  ASSERT_TRUE(before_1970);
  EXPECT_EQ(before_1970->expires_at, 300);

  // A failing random source leaves the code closed.
  code = open();
  FailingRandom failing;
  // The failed open also drops the code opened just before it, so that earlier code now reads as
  // expired.
  EXPECT_FALSE(open_approval_code(core->approval_code, kNow, failing));
  EXPECT_EQ(approve(phone.request(code)).reason, ApproveReason::Expired);
}

// Each case spoils the request (or the store) so that one check fails; the
// earlier checks still pass, so the reason and the log line show which check
// ran and in which order. The code stays usable after each refusal.
TEST_F(ApprovalTest, EveryCheckInOrder) {
  SecretKey code = open();
  // A key built from the phone's public key bytes, unequal to the opened code, so it can sign a
  // MAC the desktop must reject.
  const SecretKey other_code = SecretKey(std::span<const std::uint8_t, 32>(phone.pub));
  std::string name40;
  std::string name41;
  // Each 가 takes three bytes in UTF-8, so the 40-character name is 120 bytes. Its passing shows
  // the limit counts characters, not bytes.
  for (int i = 0; i < 40; ++i) name40 += "가";
  name41 = name40 + "a";
  struct Case {
    std::string name;
    std::function<void(protocol::PhoneApprove&)> spoil;
    std::optional<ApproveReason> reason;
    bool logs_phone_id;
  };
  // Re-signs after a spoil, so only the field under test is wrong and not the MAC.
  const auto resign = [&](protocol::PhoneApprove& r) {
    r.mac = base64url_encode(*approval_mac(code, phone.pub, r.phone_name, r.request_id));
  };
  const std::vector<Case> cases = {
      {"upper-case request id passes",
       [&](auto& r) {
         // Upper-case hex digits in the request id are accepted.
         r.request_id = "123E4567-E89B-12D3-A456-426614174ABC";
         resign(r);
       },
       std::nullopt, true},
      {"request id with a brace",
       [&](auto& r) {
         r.request_id = "{23e4567-e89b-12d3-a456-426614174000";
         resign(r);
       },
       ApproveReason::Failed, true},
      {"request id of 35",
       [&](auto& r) {
         r.request_id.pop_back();
         resign(r);
       },
       ApproveReason::Failed, true},
      {"request id of 37",
       [&](auto& r) {
         r.request_id += "0";
         resign(r);
       },
       ApproveReason::Failed, true},
      {"request id without dashes",
       [&](auto& r) {
         // Index 8 holds the first dash of the 36-character id. Overwriting it keeps the length
         // right but breaks the dash pattern.
         r.request_id[8] = '0';
         resign(r);
       },
       ApproveReason::Failed, true},
      {"40 Korean characters pass",
       [&](auto& r) {
         r.phone_name = name40;
         resign(r);
       },
       std::nullopt, true},
      {"41 characters",
       [&](auto& r) {
         r.phone_name = name41;
         resign(r);
       },
       ApproveReason::Failed, true},
      {"empty name",
       [&](auto& r) {
         r.phone_name.clear();
         resign(r);
       },
       ApproveReason::Failed, true},
      {"padded key", [&](auto& r) { r.phone_pub += "="; }, ApproveReason::Failed, false},
      {"31-byte key",
       [&](auto& r) { r.phone_pub = base64url_encode(std::span(phone.pub).first(31)); },
       ApproveReason::Failed, false},
      {"other desktop", [&](auto& r) { r.desktop_id = "desk-2"; }, ApproveReason::Failed, true},
      {"other phone id", [&](auto& r) { r.phone_id = Phone(9).id; }, ApproveReason::Failed, false},
      {"mac of another code",
       [&](auto& r) {
         r.mac = base64url_encode(*approval_mac(other_code, phone.pub, r.phone_name, r.request_id));
       },
       ApproveReason::BadMac, true},
      {"mac not base64url", [&](auto& r) { r.mac = "!!"; }, ApproveReason::BadMac, true},
      {"31-byte mac", [&](auto& r) { r.mac = r.mac.substr(0, 41); }, ApproveReason::BadMac, true},
      {"bad name before bad mac", [&](auto& r) { r.phone_name.clear(); }, ApproveReason::Failed,
       true},
      {"other desktop before bad mac",
       [&](auto& r) {
         // Both the desktop id and the MAC are bad. A Failed answer rather than BadMac shows the
         // desktop check runs before the MAC check.
         r.desktop_id = "x";
         r.mac = "AA";
       },
       ApproveReason::Failed, true},
  };
  for (const auto& c : cases) {
    auto request = phone.request(code);
    c.spoil(request);
    // Clears the log so only this approval's line is compared.
    logs.clear();
    const auto answer = approve(request);
    EXPECT_EQ(answer.request_id, request.request_id) << c.name;
    EXPECT_EQ(answer.reason, c.reason) << c.name;
    EXPECT_EQ(answer.ok, !c.reason) << c.name;
    // Maps the expected reason to the log's outcome word. Every refusal here other than BadMac
    // logs failed.
    const std::string word = !c.reason                            ? "ok"
                             : *c.reason == ApproveReason::BadMac ? "bad_mac"
                                                                  : "failed";
    // Keys that cannot be decoded, or that do not match the phone id, are logged as
    // phone_id=invalid rather than the claimed id.
    EXPECT_EQ(logs.texts(log::Level::info),
              std::vector<std::string>{"event=phone_approve outcome=" + word +
                                       " phone_id=" + (c.logs_phone_id ? phone.id : "invalid")})
        << c.name;
    if (!c.reason) code = open();  // the code was used
  }
}

TEST_F(ApprovalTest, AFailedStoreWriteKeepsTheCodeOpen) {
  const SecretKey code = open();
  const auto request = phone.request(code);
  // A failed store write refuses with Failed but leaves the code open, so the same request
  // succeeds once writes work again.
  backend->fail_writes("access denied");
  EXPECT_EQ(approve(request), refused(request, ApproveReason::Failed));
  backend->fail_writes(std::nullopt);
  EXPECT_EQ(approve(request), approved(request));

  // A store that cannot be read fails the approval as well.
  const SecretKey next = open();
  // Points the core's phone store at a new CredentialStore over the same backend before reads are
  // made to fail.
  auto unreadable = std::make_shared<CredentialStore>(backend);
  core->phone_store = unreadable->secret_store(kAwayPhones);
  backend->fail_reads("store unavailable");
  EXPECT_EQ(approve(Phone(9).request(next)).reason, ApproveReason::Failed);
}

TEST_F(ApprovalTest, ReapprovingAPhoneMovesItToTheEndOfTheList) {
  const Phone second(9);
  for (const Phone* p : std::initializer_list<const Phone*>{&phone, &second, &phone})
    ASSERT_TRUE(approve(p->request(open())).ok);
  // Re-approval drops the earlier entry and appends a new one. The listing shows id, name and
  // approval time, without the public key.
  EXPECT_EQ(away_phones_list(core->phone_store.get()),
            json::parse(R"([{"phone_id":")" + second.id +
                        R"(","name":"Pixel 8","approved_at":1700000000},)" + R"({"phone_id":")" +
                        phone.id + R"(","name":"Pixel 8","approved_at":1700000000}])")
                .value());
}

TEST(AwayNoticeOk, HidesSavesAndAnswersNullInEveryCase) {
  test_support::TempDir temp("away-notice");
  const auto& dir = temp.path();
  const auto settings = dir / "settings.json";
  log::Capture logs;
  int hidden = 0;
  // Each call answers JSON null and runs the hide callback, whether or not the setting could be
  // saved.
  EXPECT_EQ(away_notice_ok(settings, [&] { ++hidden; }), json::Value(nullptr));
  EXPECT_TRUE(read_bool_setting(settings, "away_notice_shown"));
  // With no settings path, the notice is still hidden and a no_config_dir warning is logged.
  EXPECT_EQ(away_notice_ok(std::nullopt, [&] { ++hidden; }), json::Value(nullptr));
  // A directory in the place of the file cannot be rewritten.
  EXPECT_EQ(away_notice_ok(dir, [&] { ++hidden; }), json::Value(nullptr));
  EXPECT_EQ(hidden, 3);
  const auto warnings = logs.texts(log::Level::warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "event=away_notice outcome=save_failed kind=no_config_dir");
  // Saving over a directory fails with some other kind. The test only requires it to differ from
  // the first warning.
  EXPECT_TRUE(warnings[1].starts_with("event=away_notice outcome=save_failed kind="));
  EXPECT_NE(warnings[1], warnings[0]);
}

}  // namespace
}  // namespace zuli
