// Helpers shared by the diagnostics tests: a temporary directory and a store
// on a manual clock with a signed-in user.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "support/hang_bound.hpp"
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

// Drops the store on a thread of its own and waits until its writer has ended,
// meanwhile moving the manual clock on in steps of `step` (a writer may be
// gathering on that clock); a zero step leaves the clock where it is. False,
// with a test failure, when the writer has not ended within the hang bound:
// that thread is then left behind, holding the store.
inline bool release_store(std::shared_ptr<DiagStore>& store, ManualClock& clock,
                          std::chrono::milliseconds step = std::chrono::milliseconds(300)) {
  if (!store) return true;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread closer([held = std::move(store), done]() mutable {
    held.reset();
    done->store(true);
  });
  const bool ended = test_support::eventually([&] {
    if (done->load()) return true;
    if (step.count() > 0) clock.advance(step);
    return false;
  });
  if (!ended) {
    ADD_FAILURE() << "the diagnostics writer did not end";
    closer.detach();
    return false;
  }
  closer.join();
  return true;
}

}  // namespace zuli::testing_diag
