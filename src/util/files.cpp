/*
 * Wraps POSIX file calls so that failures come back as IoError values inside IoResult, never as
 * exceptions or errno: errno numbers and std::error_code are mapped to an IoErrorKind. Reads and
 * in-place writes open the name, then check through the descriptor that a regular file was opened.
 * New files are created with O_EXCL after the name is cleared, and replace_file chains
 * write_new_file, rename and sync_folder. Folder work goes through descriptors
 * (open_private_folder, the *_at calls, remove_entries), so a link put at a name is never
 * followed. FileDescriptor owns one descriptor and closes it when destroyed unless release() hands
 * it off.
 */
#include "util/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace zuli {

// Gives the enumerator's own spelling. The return after the switch covers a value outside the
// listed enumerators, which a cast can produce.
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

// Several errno values share a kind: EACCES and EPERM, ENOSPC and EDQUOT, ENOSYS and EOPNOTSUPP.
// Any value not listed, 0 included, becomes Other.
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

// On POSIX only the generic and system categories hold errno numbers, so only their values go
// through the errno mapping. Any other category keeps its message with kind Other.
IoError IoError::from(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return IoError{io_error_kind_from_errno(ec.value()), ec.message()};
  return IoError{IoErrorKind::Other, ec.message()};
}

namespace {

// Loops because write may take fewer bytes than asked; each pass drops what was written from the
// front of the view. EINTR retries the same call, and any other failure ends the loop with the
// rest unwritten.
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
  // fsync runs only when the write succeeded and flush is asked.
  if (written && flush && ::fsync(fd) != 0) written = std::unexpected(IoError::from_errno(errno));
  // The descriptor is closed on every path. A close failure is reported only when nothing failed
  // before it, so the caller sees the first error.
  if (::close(fd) != 0 && written) written = std::unexpected(IoError::from_errno(errno));
  return written;
}

// Checks what the descriptor opened rather than the name, so the test holds for the very file
// about to be read or written.
IoResult<void> refuse_unless_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "not a regular file"});
  return {};
}

// Returns the error already wrapped. Callers whose result is IoResult<void> return it directly,
// and the others take its error() out; close's own result is ignored because an error is already
// on its way.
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
  // Each read takes at most 64 KiB into this stack buffer.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(close_with(fd, IoError::from_errno(errno)).error());
    }
    // A read of 0 is end of file; the descriptor is closed after the loop.
    if (n == 0) break;
    // Checked as it grows, so a file that grows while it is read stays bounded.
    if (static_cast<std::size_t>(n) > max_bytes - out.size())
      return std::unexpected(close_with(fd, too_large).error());
    // Reached only when the chunk fits, so out.size() never exceeds max_bytes and the subtraction
    // above cannot wrap. Example: with max_bytes 100 and 90 bytes held, a chunk of 20 is refused
    // since 20 > 10, while a chunk of 10 is appended.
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
  // Truncation comes after the regular-file check, so nothing but a regular file is ever cut to
  // zero. The 0600 mode applies only when open created the file.
  if (::ftruncate(fd, 0) != 0) return close_with(fd, IoError::from_errno(errno));
  // Not flushed: write_file makes no durability promise.
  return write_and_close(fd, bytes, false);
}

IoResult<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, bool flush,
                              unsigned mode) {
  // Removing first lets the O_EXCL open succeed over a stale temporary. A link at path goes
  // itself, since unlink does not follow it, and a missing file is not an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(IoError::from_errno(errno));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  // EEXIST here means something took the name between unlink and open. It maps to AlreadyExists,
  // and nothing is written through it.
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return write_and_close(fd, bytes, flush);
}

IoResult<void> sync_folder(const std::filesystem::path& folder) {
  // An empty path stands for the current folder, which is what parent_path() gives for a bare name
  // such as "settings.json".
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
  // Example: path "data/state" with no temporary given writes "data/state.tmp" in the same folder,
  // so the rename stays within one file system.
  if (tmp.empty()) tmp = path.string() + ".tmp";
  if (auto w = write_new_file(tmp, bytes, options.flush); !w) {
    std::error_code ignored;
    // This is the non-throwing overload: a failed cleanup must not hide the write error being
    // returned.
    std::filesystem::remove(tmp, ignored);
    return w;
  }
  // POSIX rename replaces an existing file at path in one step, so a reader sees either the old
  // bytes or the new ones.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // errno is read before remove, which may change it.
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
  // The error_code overload does not throw. A folder that already exists is not an error; ec is
  // set only on failure.
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(IoError::from(ec));
  return {};
}

namespace {

// The deepest level remove_entries enters. empty_folder starts at 0 and remove_folder_at at 1, and
// a subfolder met at this depth is refused rather than opened.
constexpr int kEmptyFolderDepthMax = 16;

// Opens the folder at `path` itself: a link there is refused, not followed.
IoResult<int> open_folder_nofollow(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return fd;
}

// Removes every entry of the open folder `folder`, each by its name in it, so
// nothing above it is looked up again.
IoResult<void> remove_entries(int folder, int depth) {
  // fdopendir takes over the descriptor it is given and closedir closes it. It therefore gets a
  // duplicate, and `folder` stays open for the unlinkat calls below.
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return std::unexpected(IoError::from_errno(errno));
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) return close_with(listing, IoError::from_errno(errno));
  // All names are collected before anything is removed, so the listing is never read while entries
  // change under it.
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure. errno is zeroed before each call, so a
  // nonzero value afterwards means failure.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return std::unexpected(IoError::from_errno(read_error));

  for (const std::string& name : names) {
    // Anything but a folder (a link too) goes as it is.
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // unlinkat without AT_REMOVEDIR refuses a folder with EISDIR on Linux and EPERM under POSIX,
    // so those two lead on to the subfolder path. ENOENT above means the entry went meanwhile.
    if (errno != EISDIR && errno != EPERM) return std::unexpected(IoError::from_errno(errno));
    if (depth >= kEmptyFolderDepthMax)
      return std::unexpected(IoError{IoErrorKind::InvalidData, "folders nested too deep"});
    // Opened by name relative to `folder` without following a link, so an entry swapped for a link
    // since the listing fails here instead of being entered.
    const int sub = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return std::unexpected(IoError::from_errno(errno));
    auto emptied = remove_entries(sub, depth + 1);
    ::close(sub);
    // The subfolder's descriptor is closed before its result is checked. Only a fully emptied
    // subfolder is then removed itself.
    if (!emptied) return emptied;
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

}  // namespace

// Self-assignment is skipped so the held descriptor is not closed and then kept. Otherwise the
// held one is closed and other's is taken, leaving other at -1.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Device and inode are widened to 64 bits, whatever their types on the platform.
FileIdentity identity_from(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// One name inside a folder: a separator or a step up would reach past it, and
// the system reads a name only up to a NUL byte ("..\0x" is ".." to it).
IoResult<void> refuse_unless_one_name(const std::string& name) {
  if (name.find('\0') != std::string::npos)
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "a name holding a NUL byte"});
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "not a single name: " + name});
  return {};
}

}  // namespace

// fstat answers for the open file, whatever its name points to now.
IoResult<FileIdentity> identity_of(const FileDescriptor& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return identity_from(st);
}

IoResult<FileIdentity> identity_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return identity_from(st);
}

IoResult<PrivateFolder> open_private_folder(const std::filesystem::path& path) {
  // Stays nothing when lstat reports ENOENT; any other lstat failure ends the call.
  FoundAtName found = FoundAtName::nothing;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    found = S_ISDIR(st.st_mode)   ? FoundAtName::folder
            : S_ISLNK(st.st_mode) ? FoundAtName::link
                                  : FoundAtName::other;
  } else if (errno != ENOENT) {
    return std::unexpected(IoError::from_errno(errno));
  }
  if (found == FoundAtName::link || found == FoundAtName::other) {
    // unlink removes a link or file itself. ENOENT is accepted because the entry may have gone
    // since lstat.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(IoError::from_errno(errno));
  }
  // A folder found at the name is kept with its contents; only its mode is set below.
  if (found != FoundAtName::folder) {
    if (path.has_parent_path()) {
      // Parents are made by path, following links; only the last name is guarded.
      if (auto made = zuli::create_directories(path.parent_path()); !made)
        return std::unexpected(made.error());
    }
    // Made here or refused: whatever took the name meanwhile is not taken over.
    if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(IoError::from_errno(errno));
  }
  // With O_NOFOLLOW, a link put at the name after lstat or mkdir makes this open fail instead of
  // reaching what the link names.
  auto fd = open_folder_nofollow(path);
  if (!fd) return std::unexpected(fd.error());
  // From here the descriptor belongs to opened, so the early return below closes it.
  PrivateFolder opened{FileDescriptor(*fd), found};
  // Through the descriptor: the folder made private is the one held open, and
  // a folder of someone else's is refused here.
  if (::fchmod(opened.folder.get(), 0700) != 0) return std::unexpected(IoError::from_errno(errno));
  return opened;
}

// The PrivateFolder, and its descriptor with it, is dropped on return; only what was found is
// kept.
IoResult<FoundAtName> make_private_folder(const std::filesystem::path& path) {
  auto opened = open_private_folder(path);
  if (!opened) return std::unexpected(opened.error());
  return opened->found;
}

IoResult<void> empty_folder(const std::filesystem::path& path) {
  auto fd = open_folder_nofollow(path);
  if (!fd) return std::unexpected(fd.error());
  // Starts at depth 0. The descriptor is closed whatever the result.
  auto emptied = remove_entries(*fd, 0);
  ::close(*fd);
  return emptied;
}

IoResult<void> empty_folder(const FileDescriptor& folder) {
  // The descriptor stays the caller's: it is neither closed nor replaced.
  return remove_entries(folder.get(), 0);
}

IoResult<FileDescriptor> make_new_private_folder_at(const FileDescriptor& folder,
                                                    const std::string& name) {
  if (auto one = refuse_unless_one_name(name); !one) return std::unexpected(one.error());
  // mkdirat fails with EEXIST for anything at the name, a link too, which maps to AlreadyExists.
  if (::mkdirat(folder.get(), name.c_str(), 0700) != 0)
    return std::unexpected(IoError::from_errno(errno));
  FileDescriptor made(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made) return std::unexpected(IoError::from_errno(errno));
  // The umask may have taken bits from the mode asked for; none are added.
  if (::fchmod(made.get(), 0700) != 0) return std::unexpected(IoError::from_errno(errno));
  return made;
}

IoResult<FileIdentity> write_new_file_at(const FileDescriptor& folder, const std::string& name,
                                         std::string_view bytes, unsigned mode) {
  if (auto one = refuse_unless_one_name(name); !one) return std::unexpected(one.error());
  FileDescriptor file(::openat(folder.get(), name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(mode)));
  // O_EXCL with O_NOFOLLOW fails if anything, a link included, is at the name. This return comes
  // before any unlink, so that entry is left alone.
  if (!file) return std::unexpected(IoError::from_errno(errno));
  // Taken before writing, so the identity is that of the file this call created.
  auto identity = identity_of(file);
  if (identity) {
    if (auto written = write_fd(file.get(), bytes); !written)
      identity = std::unexpected(written.error());
    else if (::fsync(file.get()) != 0)
      identity = std::unexpected(IoError::from_errno(errno));
  }
  // close() reports what a delayed write could not do.
  if (::close(file.release()) != 0 && identity)
    identity = std::unexpected(IoError::from_errno(errno));
  // release() handed the descriptor to close above, so the destructor does not close it again. Any
  // failure after creation removes the name so no half-written file remains; the unlink result is
  // ignored.
  if (!identity) ::unlinkat(folder.get(), name.c_str(), 0);
  return identity;
}

IoResult<void> remove_folder_at(const FileDescriptor& folder, const std::string& name) {
  if (auto one = refuse_unless_one_name(name); !one) return std::unexpected(one.error());
  FileDescriptor sub(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return std::unexpected(IoError::from_errno(errno));
  // Depth 1: the named folder itself counts as one level, so its contents start one deeper than
  // with empty_folder.
  if (auto emptied = remove_entries(sub.get(), 1); !emptied) return emptied;
  // AT_REMOVEDIR removes only an empty folder, so an entry added after remove_entries listed the
  // folder makes this fail.
  if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace zuli
