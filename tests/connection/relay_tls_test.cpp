// TLS of the relay link: certificates are made at run time; SSL_CERT_FILE
// points the client at the test's trust file.
#include "connection/relay_link.hpp"

#include "devrelay.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificate.hpp"
#include "util/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace zuli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::TestCertificate;

class RelayTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_.emplace("zuli-relay-tls");
    good_ = test::make_test_certificate(dir_->path(), "good", "IP:127.0.0.1,DNS:localhost");
    stranger_ = test::make_test_certificate(dir_->path(), "stranger", "IP:127.0.0.1");
    wrong_name_ = test::make_test_certificate(dir_->path(), "wrong", "DNS:relay.other.example");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(good_ && stranger_ && wrong_name_) << "no test certificates";
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old) saved_trust_ = old;
  }
  void TearDown() override {
    if (saved_trust_) {
      ::setenv("SSL_CERT_FILE", saved_trust_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

  // Runs the link against a TLS relay serving `served`, trusting `trusted`,
  // and answers the first event.
  std::optional<RelayEvent> first_event(const TestCertificate& served,
                                        const TestCertificate& trusted, const std::string& host) {
    ::setenv("SSL_CERT_FILE", trusted.cert_pem.c_str(), 1);
    devrelay::Options options;
    options.tls = devrelay::TlsFiles{served.cert_pem.string(), served.key_pem.string()};
    auto relay = devrelay::DevRelay::start(options);
    EXPECT_TRUE(relay) << relay.error();
    if (!relay) return std::nullopt;
    RelayTimings timings;
    timings.hello_timeout = 60s;
    timings.silence_limit = 60s;
    timings.backoff_first = 60s;  // one attempt is enough
    auto [out_tx, out_rx] = unbounded_channel<protocol::Message>();
    auto [ev_tx, ev_rx] = unbounded_channel<RelayEvent>();
    const std::string base = "https://" + host + ":" + std::to_string((*relay)->port());
    OwnedTask task(rt_.spawn(relay_connection_loop(relay_ws_base(base) + "/ws", "token", timings,
                                                   std::move(ev_tx), std::move(out_rx))));
    auto event = ev_rx.recv_for(10s);
    // The link ends before the relay does: a relay that went first would be
    // a dropped connection, with its own log line.
    task.abort();
    EXPECT_TRUE(task.handle().wait_for(10s));
    if (!event) return std::nullopt;
    return *event;
  }

  static inline std::optional<test_support::TempDir> dir_;
  static inline std::optional<TestCertificate> good_;
  static inline std::optional<TestCertificate> stranger_;
  static inline std::optional<TestCertificate> wrong_name_;
  std::optional<std::string> saved_trust_;
  log::Capture capture_;
  Runtime rt_{Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .name = "tls"}};
};

TEST_F(RelayTlsTest, TrustedRelayIsWelcomedByAddressAndByName) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto event = first_event(*good_, *good_, host);
    ASSERT_TRUE(event) << host;
    EXPECT_EQ(*event, (RelayEvent{RelayEvent::Connected{"user-1"}})) << host;
  }
  EXPECT_THAT(capture_.texts(log::Level::warn), ::testing::IsEmpty());
}

TEST_F(RelayTlsTest, UnknownAuthorityAndWrongNameAreRefused) {
  struct Case {
    const TestCertificate* served;
    const TestCertificate* trusted;
  };
  for (Case c : {Case{&*good_, &*stranger_}, Case{&*wrong_name_, &*wrong_name_}}) {
    capture_.clear();
    auto event = first_event(*c.served, *c.trusted, "127.0.0.1");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (RelayEvent{RelayEvent::Disconnected{std::nullopt, true}}));
    EXPECT_EQ(capture_.texts(log::Level::warn, "zuli_desktop_lib::connection"),
              (std::vector<std::string>{"relay connect failed: tls"}));
  }
}

}  // namespace
}  // namespace zuli
