#include "util/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zuli {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  return "Other";
}

IoErrorKind io_error_kind_from_errno(int e) {
  switch (e) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case ENOSPC:
    case EDQUOT: return IoErrorKind::StorageFull;
    case EROFS: return IoErrorKind::ReadOnlyFilesystem;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Other;
  }
}

IoError IoError::from_errno(int e) { return IoError{io_error_kind_from_errno(e), std::strerror(e)}; }

IoError IoError::from(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return IoError{io_error_kind_from_errno(ec.value()), ec.message()};
  return IoError{IoErrorKind::Other, ec.message()};
}

namespace {

IoResult<void> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> write_whole(const std::filesystem::path& path, std::string_view bytes, bool flush) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  auto written = write_fd(fd, bytes);
  if (written && flush && ::fsync(fd) != 0) written = std::unexpected(IoError::from_errno(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(IoError::from_errno(errno));
  return written;
}

}  // namespace

IoResult<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_whole(path, bytes, false);
}

IoResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                            const ReplaceOptions& options) {
  std::filesystem::path tmp = options.temporary;
  if (tmp.empty()) tmp = path.string() + ".tmp";
  if (auto w = write_whole(tmp, bytes, options.flush); !w) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return w;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    IoError e = IoError::from_errno(errno);
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return std::unexpected(e);
  }
  return {};
}

std::filesystem::path json_tmp_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out.replace_extension("json.tmp");
  return out;
}

IoResult<void> create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(IoError::from(ec));
  return {};
}

}  // namespace zuli
