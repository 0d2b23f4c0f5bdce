// A fresh folder under the system temporary directory, named after a prefix
// ("zuli-diag" gives /tmp/zuli-diag-Ab12Cd), removed with everything in it
// when the object dies.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zuli::test_support {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zuli") {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary folder " << pattern << ": " << std::strerror(errno);
      return;
    }
    path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made (the test has failed then).
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The regular files under a folder, at any depth.
inline std::vector<std::filesystem::path> regular_files_under(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  return files;
}

}  // namespace zuli::test_support
