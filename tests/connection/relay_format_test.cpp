/*
 * Checks the relay link's formatting helpers. relay_ws_base maps an http or https base to its
 * WebSocket scheme and strips trailing slashes, and the code, duration and backoff helpers give
 * the texts the link writes to its log.
 */
#include "connection/relay_link.hpp"

#include <gtest/gtest.h>

namespace zuli {
namespace {

using namespace std::chrono_literals;

struct WsBaseCase {
  const char* base;
  const char* expected;
};

class WsBaseTest : public ::testing::TestWithParam<WsBaseCase> {};

TEST_P(WsBaseTest, MapsTheSchemeExactly) {
  EXPECT_EQ(relay_ws_base(GetParam().base), GetParam().expected);
  EXPECT_EQ(relay_ws_base(GetParam().base) + "/ws", std::string(GetParam().expected) + "/ws");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WsBaseTest,
    ::testing::Values(WsBaseCase{"https://relay.example.com/", "wss://relay.example.com"},
                      WsBaseCase{"https://relay.example.com///", "wss://relay.example.com"},
                      WsBaseCase{"http://127.0.0.1:8080", "ws://127.0.0.1:8080"},
                      WsBaseCase{"HTTPS://relay.example.com", "HTTPS://relay.example.com"},
                      WsBaseCase{"Http://relay", "Http://relay"},
                      WsBaseCase{"wss://relay/", "wss://relay"},
                      WsBaseCase{"ftp://relay", "ftp://relay"}, WsBaseCase{"https://", "https:"},
                      WsBaseCase{"", ""}));

TEST(RelayFormat, CodesDurationsAndBackoff) {
  // An absent close code prints as None and a present one as Some(code).
  EXPECT_EQ(detail::format_relay_code(std::nullopt), "None");
  EXPECT_EQ(detail::format_relay_code(4401), "Some(4401)");
  EXPECT_EQ(detail::format_relay_duration(500ms), "500ms");
  EXPECT_EQ(detail::format_relay_duration(999ms), "999ms");
  EXPECT_EQ(detail::format_relay_duration(1000ms), "1s");
  // Durations under a second print in milliseconds and longer ones as whole seconds, truncated:
  // 1500ms prints 1s.
  EXPECT_EQ(detail::format_relay_duration(1500ms), "1s");
  EXPECT_EQ(detail::format_relay_duration(45s), "45s");
  std::vector<std::string> delays;
  // The delay starts at 500ms and doubles with each attempt up to 8s, so attempt 4 already reaches
  // the cap, and attempt 4,000,000,000 still gives 8s.
  for (std::uint32_t attempt : {0u, 1u, 2u, 3u, 4u, 5u, 4'000'000'000u}) {
    delays.push_back(detail::format_relay_duration(detail::relay_backoff(500ms, attempt)));
  }
  EXPECT_EQ(delays, (std::vector<std::string>{"500ms", "1s", "2s", "4s", "8s", "8s", "8s"}));
}

}  // namespace
}  // namespace zuli
