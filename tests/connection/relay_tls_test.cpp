// TLS of the relay link: certificates are made at run time with the openssl
// program; SSL_CERT_FILE points the client at the test's trust file.
#include "connection/relay_link.hpp"

#include "devrelay.hpp"
#include "util/log.hpp"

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

// A self-signed certificate (its own trust anchor) for the given names.
struct TestCert {
  std::string cert;
  std::string key;
};

std::optional<TestCert> make_cert(const fs::path& dir, const std::string& name,
                                  const std::string& alt_names) {
  TestCert out{(dir / (name + ".pem")).string(), (dir / (name + ".key")).string()};
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
      out.key + "' -out '" + out.cert + "' -days 2 -subj '/CN=" + name + "' -addext '" +
      "subjectAltName=" + alt_names + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return out;
}

class RelayTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zuli-relay-tls-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    good_ = make_cert(dir_, "good", "IP:127.0.0.1,DNS:localhost");
    stranger_ = make_cert(dir_, "stranger", "IP:127.0.0.1");
    wrong_name_ = make_cert(dir_, "wrong", "DNS:relay.other.example");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void SetUp() override {
    ASSERT_TRUE(good_ && stranger_ && wrong_name_) << "the openssl program is needed";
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
  std::optional<RelayEvent> first_event(const TestCert& served, const TestCert& trusted,
                                        const std::string& host) {
    ::setenv("SSL_CERT_FILE", trusted.cert.c_str(), 1);
    devrelay::Options options;
    options.tls = devrelay::TlsFiles{served.cert, served.key};
    auto relay = devrelay::DevRelay::start(options);
    EXPECT_TRUE(relay) << relay.error();
    if (!relay) return std::nullopt;
    RelayTimings timings;
    timings.backoff_first = 5s;  // one attempt is enough
    auto [out_tx, out_rx] = unbounded_channel<protocol::Message>();
    auto [ev_tx, ev_rx] = unbounded_channel<RelayEvent>();
    const std::string base = "https://" + host + ":" + std::to_string((*relay)->port());
    OwnedTask task(rt_.spawn(relay_connection_loop(relay_ws_base(base) + "/ws", "token", timings,
                                                   std::move(ev_tx), std::move(out_rx))));
    auto event = ev_rx.recv_for(5s);
    if (!event) return std::nullopt;
    return *event;
  }

  static inline fs::path dir_;
  static inline std::optional<TestCert> good_;
  static inline std::optional<TestCert> stranger_;
  static inline std::optional<TestCert> wrong_name_;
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
  EXPECT_TRUE(capture_.texts(log::Level::warn).empty());
}

TEST_F(RelayTlsTest, UnknownAuthorityAndWrongNameAreRefused) {
  struct Case {
    const TestCert* served;
    const TestCert* trusted;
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
