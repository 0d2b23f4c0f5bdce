/*
 * Exercises the HTTP client end to end against a loopback server that records every request it
 * receives and answers through a callback set by each test. Every exchange goes through run, which
 * spawns HttpClient::send on a fresh io_context and blocks on a future, so each test reads results
 * synchronously. Failures come back as error values, and the tests check their kind: oversized
 * bodies, timeouts on the client's bound or on the request's own, refused connections, bad URLs,
 * header injection and TLS verification. A fixture writes test certificates and a trust file for
 * the HTTPS cases. The last tests check URL parsing and status text without any server.
 */
#include "http/http_client.hpp"

#include "loopback/loopback_server.hpp"
#include "support/hang_bound.hpp"
#include "util/clock.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <fstream>
#include <future>

namespace zuli {
namespace {

namespace asio = boost::asio;
using test::Answer;
using test::LoopbackServer;
using test::SeenRequest;
using namespace std::chrono_literals;

// Spawns send on a private io_context and runs it until the coroutine's work is gone, so
// result.get no longer waits by the time it is called, and an exception escaping send is rethrown
// by get.
HttpResult run(HttpClient& client, HttpRequest request) {
  asio::io_context io;
  auto result = asio::co_spawn(io, client.send(std::move(request)), asio::use_future);
  io.run();
  return result.get();
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Builds a client from the given options, or from default options when none are passed, and
// returns the shared client.
std::shared_ptr<HttpClient> client_with(HttpClientOptions options = {}) {
  auto client = make_http_client(options);
  EXPECT_TRUE(client.has_value());
  return *client;
}

TEST(HttpClient, SendsMethodsHeadersAndJsonBodiesWithoutHeadersOfItsOwn) {
  // Every request gets a 201 that echoes its method in X-Answer, so each response shows which
  // request it answered.
  LoopbackServer server([](const SeenRequest& r) {
    return Answer{201, {{"X-Answer", r.method}}, R"({"on":true})"};
  });
  auto client = client_with();

  HttpRequest put;
  put.method = HttpMethod::Put;
  put.url = server.base_url() + "/improve?x=1";
  put.headers = {{"authorization", "Device tok-123"}};
  // The body is given as a JSON value, and the client serializes it; the recorded request below
  // shows it also adds Content-Type application/json.
  put.json_body = json::Value::object({{"on", true}});
  auto answer = run(*client, put);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 201u);
  EXPECT_TRUE(answer->success());
  // Header lookup on the response ignores case: the server sent X-Answer, and both the lower-case
  // and the upper-case name find it.
  ASSERT_NE(answer->header("x-answer"), nullptr);
  EXPECT_EQ(*answer->header("X-ANSWER"), "PUT");
  EXPECT_EQ(answer->body, R"({"on":true})");

  HttpRequest post;
  post.method = HttpMethod::Post;
  post.url = server.base_url() + "/pair/start";
  // A POST without a body must still send Content-Length 0, which the recorded request confirms
  // below.
  ASSERT_TRUE(run(*client, post));
  HttpRequest get;
  // A URL with no path is sent with the target /.
  get.url = server.base_url();
  ASSERT_TRUE(run(*client, get));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/improve?x=1");
  EXPECT_EQ(seen[0].value("Authorization"), "Device tok-123");
  EXPECT_EQ(seen[0].value("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"on":true})");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].value("Content-Length"), "0");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].target, "/");
  // The client adds a Host header with the loopback address and port, and, as checked here,
  // neither User-Agent nor Accept.
  for (const auto& r : seen) {
    EXPECT_EQ(r.value("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(r.has("User-Agent"));
    EXPECT_FALSE(r.has("Accept"));
  }
}

// A 404 still comes back as a response rather than an error; success() is false for it, and the
// body is kept.
TEST(HttpClient, AnyStatusIsAResponse) {
  LoopbackServer server([](const SeenRequest&) { return Answer{404, {}, "nope"}; });
  HttpRequest get;
  get.url = server.base_url() + "/debug/timings";
  auto answer = run(*client_with(), get);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404u);
  EXPECT_FALSE(answer->success());
  EXPECT_EQ(answer->body, "nope");
}

TEST(HttpClient, FailuresAreValues) {
  // One server handles four paths: /big gets 5000 bytes, /late gets 100 bytes after 700 ms, /slow
  // is never answered, and any other path gets 100 bytes at once.
  LoopbackServer server([](const SeenRequest& r) {
    if (r.target == "/big") return Answer{200, {}, std::string(5000, 'x')};
    if (r.target == "/late") return Answer{200, {}, std::string(100, 'x'), 700ms};
    if (r.target == "/slow") {
      Answer hang;
      hang.hang = true;
      return hang;
    }
    return Answer{200, {}, std::string(100, 'x')};
  });
  HttpClientOptions options;
  // With a 300 ms whole-request bound and a 1000-byte cap, /big exceeds the cap and /late outlasts
  // the bound unless the request overrides them.
  options.request_timeout_ms = 300ms;
  options.max_response_bytes = 1000;
  auto client = client_with(options);

  auto big = run(*client, get(server.base_url() + "/big"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, HttpErrorKind::TooLarge);
  auto raised_request = get(server.base_url() + "/big");
  // The request's own cap of 8000 replaces the client's 1000, so the same 5000-byte body is
  // accepted.
  raised_request.max_response_bytes = 8000;
  auto raised = run(*client, raised_request);
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->body.size(), 5000u);

  // The server never answers: only the client's bound can end the request.
  auto slow = run(*client, get(server.base_url() + "/slow"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, HttpErrorKind::Timeout);

  // A request may carry its own whole-request bound, longer or shorter than
  // the client's.
  auto patient = get(server.base_url() + "/late");
  // A 60 s bound outlasts the server's 700 ms delay, which the client's 300 ms would not.
  patient.request_timeout_ms = 60s;
  auto late = run(*client, patient);
  ASSERT_TRUE(late) << late.error().text;
  EXPECT_EQ(late->body.size(), 100u);
  // This client has default options, so the request's 200 ms bound is what ends the exchange that
  // is never answered.
  auto default_client = client_with();
  auto impatient = get(server.base_url() + "/slow");
  impatient.request_timeout_ms = 200ms;
  auto cut = run(*default_client, impatient);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpErrorKind::Timeout);

  // A port nobody listens on: bind one, note it, close it.
  unsigned short closed_port = 0;
  {
    // Once the block ends this server is gone, and the port it held is expected to refuse the
    // connection that follows.
    LoopbackServer gone([](const SeenRequest&) { return Answer{}; });
    closed_port = gone.port();
  }
  auto refused = run(*client, get("http://127.0.0.1:" + std::to_string(closed_port)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);

  // A scheme other than http or https fails at URL parsing, before any connection is made.
  auto bad_url = run(*client, get("ftp://127.0.0.1/"));
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().kind, HttpErrorKind::Url);

  const auto before = server.requests().size();
  auto injected_request = get(server.base_url());
  // The CR LF inside the value would start a second header line. The client must reject the
  // request as a Request error before connecting, so the server's count stays the same, and the
  // error text must not contain the value.
  injected_request.headers = {{"authorization", "Device a\r\nX-Evil: 1"}};
  auto injected = run(*client, injected_request);
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().kind, HttpErrorKind::Request);
  EXPECT_EQ(injected.error().text.find("Device"), std::string::npos);
  EXPECT_EQ(server.requests().size(), before);
}

// The bounds are the client clock's: a request to a server that never
// answers ends when that clock reaches its bound, not before.
TEST(HttpClient, TheRequestBoundIsMeasuredOnTheClientsClock) {
  LoopbackServer server([](const SeenRequest&) {
    Answer hang;
    hang.hang = true;
    return hang;
  });
  // The manual clock moves only when advance is called, so a 1 h bound can be crossed at once and
  // to the millisecond.
  auto clock = std::make_shared<ManualClock>();
  HttpClientOptions options;
  options.clock = clock;
  options.request_timeout_ms = 1h;
  auto client = client_with(options);
  // The request runs on its own thread because run blocks until send finishes, which leaves this
  // thread free to move the clock.
  auto answer = std::async(std::launch::async,
                           [&] { return run(*client, get(server.base_url() + "/slow")); });
  // The request reached the server and the exchange waits on its bound.
  ASSERT_TRUE(test_support::eventually(
      [&] { return server.requests().size() == 1 && clock->waiters() == 1; }));
  // One millisecond short of the 1 h bound the request must still be pending; the last millisecond
  // then ends it with Timeout.
  clock->advance(1h - 1ms);
  EXPECT_NE(answer.wait_for(0s), std::future_status::ready);
  clock->advance(1ms);
  // Waits at most test_support::kWait for the other thread to hand over the timed-out result.
  ASSERT_EQ(answer.wait_for(test_support::kWait), std::future_status::ready);
  auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout);
}

// Decoding is a method of the response and needs no server: a truncated body gives a Decode error
// whose text begins with a fixed prefix.
TEST(HttpClient, JsonBodyAndDecodeErrors) {
  HttpResponse ok{200, {}, R"({"recent":[1,2]})"};
  auto value = ok.json();
  ASSERT_TRUE(value);
  ASSERT_NE(value->find("recent"), nullptr);
  HttpResponse broken{200, {}, R"({"recent":)"};
  auto error = broken.json();
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().kind, HttpErrorKind::Decode);
  EXPECT_TRUE(error.error().text.starts_with("error decoding response body: "))
      << error.error().text;
}

class HttpsClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps this directory apart from those of other runs, and TearDownTestSuite
    // removes it when the suite ends.
    dir_ =
        std::filesystem::temp_directory_path() / ("zuli-http-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    good_ = test::make_test_certificate(dir_, "good", "IP:127.0.0.1,DNS:localhost");
    wrong_name_ = test::make_test_certificate(dir_, "wrong", "DNS:relay.example");
    unknown_ = test::make_test_certificate(dir_, "unknown", "IP:127.0.0.1,DNS:localhost");
    // The trust file holds the first two; the third stays unknown.
    std::ofstream trust(dir_ / "trust.pem");
    for (const auto* cert : {&good_, &wrong_name_}) {
      std::ifstream in(cert->cert_pem);
      trust << in.rdbuf();
    }
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // SSL_CERT_FILE points at the trust file only while the client is built and is removed
  // afterwards, so the client has to take its trust store from the environment at construction.
  static std::shared_ptr<HttpClient> trusting_client() {
    ::setenv("SSL_CERT_FILE", (dir_ / "trust.pem").c_str(), 1);
    auto client = client_with();
    ::unsetenv("SSL_CERT_FILE");
    return client;
  }

  static inline std::filesystem::path dir_;
  static inline test::TestCertificate good_, wrong_name_, unknown_;
};

// The good certificate must pass both by address and under the name localhost. The wrong-name
// certificate fails the host name check, and the unknown one fails chain verification; both give
// Tls errors.
TEST_F(HttpsClient, VerifiesPeerAndHostName) {
  auto client = trusting_client();
  auto answer_ok = [](const SeenRequest&) { return Answer{200, {}, "secure"}; };

  LoopbackServer good(answer_ok, &good_);
  auto ok = run(*client, get(good.base_url() + "/x"));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "secure");
  auto by_name = run(*client, get("https://localhost:" + std::to_string(good.port()) + "/x"));
  ASSERT_TRUE(by_name) << by_name.error().text;

  LoopbackServer wrong(answer_ok, &wrong_name_);
  auto mismatch = run(*client, get(wrong.base_url()));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, HttpErrorKind::Tls);

  LoopbackServer unknown(answer_ok, &unknown_);
  auto untrusted = run(*client, get(unknown.base_url()));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, HttpErrorKind::Tls);
  EXPECT_NE(untrusted.error().text.find("certificate verify failed"), std::string::npos)
      << untrusted.error().text;
  // A failed handshake ends the exchange before any HTTP request is sent, so neither server
  // records one.
  EXPECT_TRUE(wrong.requests().empty());
  EXPECT_TRUE(unknown.requests().empty());
}

// When a URL parses, each case gives its TLS flag, its host, its port (the scheme default when
// none is given) and its target. The scheme matches regardless of case, brackets around an IPv6
// host are removed, the fragment is dropped and a missing path becomes /. User info, port 0, ports
// over 65535, an empty port or host, spaces, CR LF and a missing scheme are all rejected.
TEST(HttpUrl, Parses) {
  struct Case {
    std::string_view url;
    bool ok;
    bool tls;
    std::string_view host;
    unsigned port;
    std::string_view target;
  };
  const Case cases[] = {
      {"https://relay.example", true, true, "relay.example", 443, "/"},
      {"HTTP://127.0.0.1:8080/pair/start", true, false, "127.0.0.1", 8080, "/pair/start"},
      {"http://[::1]:9/a?b=c#frag", true, false, "::1", 9, "/a?b=c"},
      {"https://h.example?q=1", true, true, "h.example", 443, "/?q=1"},
      {"wss://h.example/", false, false, "", 0, ""},
      {"https://user@h.example/", false, false, "", 0, ""},
      {"https://h.example:0/", false, false, "", 0, ""},
      {"https://h.example:70000/", false, false, "", 0, ""},
      {"https://h.example:/", false, false, "", 0, ""},
      {"https:///path", false, false, "", 0, ""},
      {"https://h.example/a b", false, false, "", 0, ""},
      {"https://h.exa\r\nmple/", false, false, "", 0, ""},
      {"relay.example", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto url = parse_http_url(c.url);
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    // For a URL that must fail, only the failure itself is checked.
    if (!c.ok) continue;
    EXPECT_EQ(url->tls, c.tls) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

// A known code gets its standard reason phrase after the number; a code without one, 599 here,
// gets a fixed unknown marker.
TEST(HttpStatus, StandardReasonPhrases) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(403), "403 Forbidden");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace zuli
