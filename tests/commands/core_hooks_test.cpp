// The default remote-access hook: phone approval over Core's approval code,
// which nothing in the program opens, so every request is answered "expired".
#include <gtest/gtest.h>

#include "commands/core_hooks.hpp"
#include "commands_fixture.hpp"
#include "remote_access/approve/away_approve.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "shell/headless/headless_shell.hpp"

namespace zuli {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

protocol::PhoneApprove signed_request(const SecretKey& code) {
  SecretKey phone_secret;
  phone_secret.span()[0] = 3;
  const auto pub = *desktop_public_key(phone_secret);
  const std::string name = "Pixel";
  const std::string request_id = "123e4567-e89b-12d3-a456-426614174000";
  return {.request_id = request_id,
          .desktop_id = "desk-1",
          .phone_id = phone_id_for_key(pub),
          .phone_pub = base64url_encode(pub),
          .phone_name = name,
          .mac = base64url_encode(*approval_mac(code, pub, name, request_id))};
}

TEST(DefaultAwayHooks, ApproveOverCoresApprovalCode) {
  test_support::CoreFixture fixture;
  HeadlessShell shell;
  shell.manage(fixture.core);
  auto away = core_hooks(shell).away;

  auto answer = away->approve_phone("desk-1", signed_request(SecretKey{}), kNow);
  EXPECT_EQ(answer.answer.reason, protocol::ApproveReason::Expired);
  EXPECT_FALSE(answer.stored);

  // What pairing would do when it offered remote access.
  auto opened = open_approval_code(fixture.core->approval_code, static_cast<std::int64_t>(kNow));
  ASSERT_TRUE(opened);
  answer = away->approve_phone("desk-1", signed_request(opened->code), kNow);
  EXPECT_TRUE(answer.answer.ok);
  EXPECT_TRUE(answer.stored);
  EXPECT_TRUE(fixture.secrets->peek("away_phones_v1").has_value());

  opened = open_approval_code(fixture.core->approval_code, static_cast<std::int64_t>(kNow));
  ASSERT_TRUE(opened);
  away->close_approval_code();
  answer = away->approve_phone("desk-1", signed_request(opened->code), kNow);
  EXPECT_EQ(answer.answer.reason, protocol::ApproveReason::Expired);

  // Without a shell the hook still answers as a closed code does.
  answer = complete_hooks({}).away->approve_phone("desk-1", signed_request(SecretKey{}), kNow);
  EXPECT_EQ(answer.answer.reason, protocol::ApproveReason::Expired);
}

}  // namespace
}  // namespace zuli
