#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace zuli {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::IsADirectory:
      return "IsADirectory";
    case IoErrorKind::NotADirectory:
      return "NotADirectory";
    case IoErrorKind::DirectoryNotEmpty:
      return "DirectoryNotEmpty";
    case IoErrorKind::StorageFull:
      return "StorageFull";
    case IoErrorKind::ReadOnlyFilesystem:
      return "ReadOnlyFilesystem";
    case IoErrorKind::TimedOut:
      return "TimedOut";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::OutOfMemory:
      return "OutOfMemory";
    case IoErrorKind::Other:
      return "Other";
  }
  return "Other";
}

IoErrorKind io_error_kind_from_errno(int e) {
  switch (e) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case ENOTEMPTY:
      return IoErrorKind::DirectoryNotEmpty;
    case ENOSPC:
    case EDQUOT:
      return IoErrorKind::StorageFull;
    case EROFS:
      return IoErrorKind::ReadOnlyFilesystem;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case EINTR:
      return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoErrorKind::Unsupported;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    default:
      return IoErrorKind::Other;
  }
}

IoError IoError::from_errno(int e) {
  return IoError{io_error_kind_from_errno(e), std::strerror(e)};
}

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

IoResult<void> write_and_close(int fd, std::string_view bytes, bool flush) {
  auto written = write_fd(fd, bytes);
  if (written && flush && ::fsync(fd) != 0) written = std::unexpected(IoError::from_errno(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(IoError::from_errno(errno));
  return written;
}

IoResult<void> refuse_unless_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "not a regular file"});
  return {};
}

IoResult<void> close_with(int fd, IoError error) {
  ::close(fd);
  return std::unexpected(std::move(error));
}

}  // namespace

IoResult<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  if (auto regular = refuse_unless_regular(fd); !regular)
    return std::unexpected(close_with(fd, regular.error()).error());
  const IoError too_large{IoErrorKind::InvalidData,
                          fmt::format("file larger than {} bytes", max_bytes)};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(close_with(fd, IoError::from_errno(errno)).error());
    }
    if (n == 0) break;
    // Checked as it grows, so a file that grows while it is read stays bounded.
    if (static_cast<std::size_t>(n) > max_bytes - out.size())
      return std::unexpected(close_with(fd, too_large).error());
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the writer.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  if (auto regular = refuse_unless_regular(fd); !regular) return close_with(fd, regular.error());
  if (::ftruncate(fd, 0) != 0) return close_with(fd, IoError::from_errno(errno));
  return write_and_close(fd, bytes, false);
}

IoResult<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, bool flush,
                              unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(IoError::from_errno(errno));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return write_and_close(fd, bytes, flush);
}

IoResult<void> sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  IoResult<void> synced;
  if (::fsync(fd) != 0) synced = std::unexpected(IoError::from_errno(errno));
  ::close(fd);
  return synced;
}

IoResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                            const ReplaceOptions& options) {
  std::filesystem::path tmp = options.temporary;
  if (tmp.empty()) tmp = path.string() + ".tmp";
  if (auto w = write_new_file(tmp, bytes, options.flush); !w) {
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
  // The new file is in place either way: a folder that cannot be flushed
  // only leaves it as durable as the file system makes it.
  if (options.flush) (void)sync_folder(path.parent_path());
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
