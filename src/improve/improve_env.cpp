/*
 * Builds the ImproveEnv from Core's relay URL and HTTP client plus two callbacks. One reads the
 * device token, or gives none when Core has no credentials. The other asks the guarded shell
 * whether the language is Korean, and answers false when the guarded call yields no value.
 */
#include "core/core.hpp"
#include "core/shell_guard.hpp"
#include "credentials/credentials.hpp"
#include "improve/improve.hpp"
#include "language/language.hpp"

namespace zuli {

ImproveEnv improve_env(const std::shared_ptr<Core>& core, Shell& shell,
                       std::shared_ptr<ImproveUi> ui) {
  return ImproveEnv{
      .relay_url = core->relay_url,
      .http = core->http,
      .device_token = [credentials = core->credentials]() -> std::optional<std::string> {
        if (!credentials) return std::nullopt;
        return read_device_token(*credentials);
      },
      .language_is_korean =
          [guard = shell_guard(shell)] {
            return guard->with([](Shell& s) { return language_is_korean(s); }).value_or(false);
          },
      .ui = std::move(ui),
  };
}

}  // namespace zuli
