// The version source of Linux builds: the kernel release from uname, in the
// "[Version x]" form of the Windows version command.
#include <sys/utsname.h>

#include "diagnostics/version_probe.hpp"

namespace zuli {
namespace {

class UnameVersionSource final : public VersionSource {
 public:
  std::optional<std::string> version_output() override {
    utsname info{};
    if (::uname(&info) != 0) return std::nullopt;
    return std::string(info.sysname) + " [Version " + info.release + "]\n";
  }
};

}  // namespace

std::unique_ptr<VersionSource> make_system_version_source() {
  return std::make_unique<UnameVersionSource>();
}

}  // namespace zuli
