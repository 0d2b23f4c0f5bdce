// Helpers shared by the diagnostics tests: a temporary directory and a store
// on a manual clock with a signed-in user.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace zuli::testing_diag {

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("zuli-diag") {}
};

inline void sign_in(DiagStore& store, DiagConsent consent = DiagConsent::given,
                    std::string user = "user-1") {
  auto lock = store.state->lock();
  store.state->value.user_id = std::move(user);
  store.state->value.consent = consent;
}

// Drops the store, moving the manual clock on until its writer (which may be
// gathering on that clock) has ended.
inline void release_store(std::shared_ptr<DiagStore>& store, ManualClock& clock) {
  std::atomic<bool> done{false};
  std::thread closer([&] {
    store.reset();
    done = true;
  });
  while (!done) {
    clock.advance(std::chrono::milliseconds(300));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  closer.join();
}

}  // namespace zuli::testing_diag
