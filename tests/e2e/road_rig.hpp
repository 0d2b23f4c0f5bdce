// What the in-process road tests share: a Core over the test relay with a
// stored device token, a headless shell, and the relay link started with the
// core loop on quick test timings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "commands/core_loop.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "shell/headless/headless_shell.hpp"
#include "util/runtime.hpp"

namespace zuli::test_support {

// A Core for `relay_url` whose credentials live in `secrets`, which gets the
// device token "device-token-1".
inline std::shared_ptr<Core> make_road_core(const std::string& relay_url,
                                            const std::shared_ptr<MemorySecretBackend>& secrets,
                                            std::shared_ptr<Platform> platform,
                                            std::shared_ptr<PointerSmoothing> smoothing = nullptr) {
  secrets->put("device_token", "device-token-1");
  auto credentials = std::make_shared<CredentialStore>(secrets);
  return make_core(relay_url, CoreServices{.platform = std::move(platform),
                                           .pointer_smoothing = std::move(smoothing),
                                           .http = nullptr,
                                           .credentials = credentials,
                                           .phone_store = credentials->secret_store(kAwayPhones)})
      .value();
}

// A headless shell with its configuration and data folders below `root`.
inline std::unique_ptr<HeadlessShell> make_road_shell(const std::filesystem::path& root) {
  HeadlessOptions options;
  options.dirs = AppDirs{root / "config", root / "data"};
  return std::make_unique<HeadlessShell>(options);
}

// Starts the relay link, whose connections run the core loop, on `runtime`.
inline void start_road_relay(Shell& shell, const std::shared_ptr<Core>& core, Runtime& runtime) {
  using namespace std::chrono_literals;
  RelayStartOptions options;
  options.runtime = &runtime;
  options.timings.backoff_first = 20ms;
  options.run_core_loop = core_loop_starter(
      shell, CoreLoopOptions{.tick_period = 20ms,
                             .clock = system_clock(),
                             .runtime = &runtime,
                             .os_version = [] { return std::string("10.0.19045"); },
                             .refresh_improve = [] {}});
  start_relay(core, options);
}

}  // namespace zuli::test_support
