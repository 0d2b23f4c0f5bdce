/*
 * Host helpers for the shell: the application's XDG directories, found through an environment
 * lookup the caller passes in (process_env reads the real environment), readable C++ type names,
 * and the text of two error replies.
 */
#include "shell/shell.hpp"

#include <cxxabi.h>
#include <cstdlib>

namespace zuli {
namespace {

// Empty and relative values both count as unset, so a relative XDG value falls back to its HOME
// default as an unset one does.
std::optional<std::filesystem::path> absolute_env(const GetEnv& getenv, const char* name) {
  auto value = getenv(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<AppDirs, std::string> xdg_app_dirs(std::string_view app_name, const GetEnv& getenv) {
  auto config_home = absolute_env(getenv, "XDG_CONFIG_HOME");
  auto data_home = absolute_env(getenv, "XDG_DATA_HOME");
  // HOME is read only when one of the two is missing; e.g. XDG_CONFIG_HOME=/c, XDG_DATA_HOME
  // unset, HOME=/h and name app give /c/app and /h/.local/share/app.
  if (!config_home || !data_home) {
    auto home = absolute_env(getenv, "HOME");
    if (!home) return std::unexpected(std::string("no home directory: HOME is not set"));
    if (!config_home) config_home = *home / ".config";
    if (!data_home) data_home = *home / ".local" / "share";
  }
  return AppDirs{*config_home / app_name, *data_home / app_name};
}

std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence the free below; on any failure the
  // mangled name is returned as it is.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return type.name();
  std::string name(demangled);
  std::free(demangled);
  return name;
}

}  // namespace zuli

namespace zuli {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string state_not_managed(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" +
         std::string(command) + "`. You must call `.manage()` before using this command";
}

}  // namespace zuli
