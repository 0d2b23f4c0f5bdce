// A small HTTP(S) server on 127.0.0.1 (port 0) for the client tests: every
// request is recorded and answered by a scripted handler on the server's own
// thread.
#pragma once

#include "support/test_certificate.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zuli::test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool has(std::string_view name) const;
  std::string value(std::string_view name) const;
};

struct Answer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay_ms{0};  // before the answer is written
  bool hang = false;                      // never answer; the socket stays open
};

class LoopbackServer {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;
  // Plain HTTP when cert is null.
  explicit LoopbackServer(Handler handler, const TestCertificate* cert = nullptr);
  ~LoopbackServer();

  unsigned short port() const;
  std::string base_url() const;  // "http://127.0.0.1:{port}" or "https://..."
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuli::test
