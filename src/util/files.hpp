// File helpers: I/O errors as values with the names of their kinds, whole reads,
// and whole-file replacement through a sibling temporary file.
//
// The program's files live in folders the user owns, where anything may have
// been put in their place: reads take only regular files up to a size the
// caller names and never wait on open; writes never follow a symbolic link at
// the file's own name and create temporaries afresh; a folder the program owns
// whole is emptied or made private only as the folder itself, never through a
// link at its name or inside it. Work inside such a folder can go through its
// open descriptor (the *_at calls), so that whatever is put at its name later
// redirects nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace zuli {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  IsADirectory,
  NotADirectory,
  DirectoryNotEmpty,
  StorageFull,
  ReadOnlyFilesystem,
  TimedOut,
  Interrupted,
  UnexpectedEof,
  Unsupported,
  OutOfMemory,
  Other,
};

// "NotFound", "PermissionDenied", ...: the words the log lines use.
std::string_view io_error_kind_name(IoErrorKind kind);
IoErrorKind io_error_kind_from_errno(int error_number);

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;  // the system's description, e.g. "No such file or directory"

  static IoError from_errno(int error_number);
  static IoError from(const std::error_code& ec);
  std::string_view kind_name() const { return io_error_kind_name(kind); }
};

template <typename T>
using IoResult = std::expected<T, IoError>;

// The cap of read_file when the caller names none: far above any file the
// program keeps.
inline constexpr std::size_t kReadFileMax = std::size_t{64} << 20;

// Reads the whole file. What is not a regular file (a FIFO, a device, a
// socket) is refused with InvalidInput without waiting for a writer, a
// directory with IsADirectory, and a file of more than max_bytes with
// InvalidData. A symbolic link is followed to what it names.
IoResult<std::string> read_file(const std::filesystem::path& path,
                                std::size_t max_bytes = kReadFileMax);

// Writes bytes to path in place (create or truncate). A symbolic link at path
// is not followed, and anything but a regular file there is refused.
IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates path afresh and writes bytes to it: whatever is at path first (a
// stale temporary, a link) is removed, and the file is then created
// exclusively with the given mode, so it is never a link or someone else's.
// With flush the bytes reach the disk before it is closed.
IoResult<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, bool flush,
                              unsigned mode = 0600);

// Flushes a folder's entries (a rename into it) to the disk.
IoResult<void> sync_folder(const std::filesystem::path& folder);

struct ReplaceOptions {
  // Sibling that receives the new bytes before the rename; empty means path + ".tmp".
  std::filesystem::path temporary;
  // Flush the temporary file to the disk before the rename, and the folder
  // after it, so that the new file survives a crash.
  bool flush = true;
};

// Replaces the file whole: writes the temporary sibling (write_new_file),
// optionally flushes it, then renames it over path and flushes the folder (a
// folder that cannot be flushed is not a failure: the file is in place).
// On failure the temporary file is removed.
IoResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                            const ReplaceOptions& options = {});

// "settings.json" -> "settings.json.tmp"; "a/b.txt" -> "a/b.json.tmp": the
// extension is replaced by "json.tmp" (a name without one gains ".json.tmp").
std::filesystem::path json_tmp_path(const std::filesystem::path& path);

IoResult<void> create_directories(const std::filesystem::path& path);

// What stood at a folder's name before make_private_folder.
enum class FoundAtName { folder, nothing, link, other };

// Makes `path` a folder of the user's alone (mode 0700) that is really a
// folder, never acting through a link at its name: a folder there is kept, a
// link or anything else (a file, a FIFO) is removed itself, never what it
// names, and a fresh folder is made in its place; missing parents are
// created. Answers what was found at the name.
IoResult<FoundAtName> make_private_folder(const std::filesystem::path& path);

// Removes everything inside the folder `path`, subfolders whole. Nothing is
// followed: a link inside is removed as a link, and a link at `path` itself is
// refused. Folders nested more than 16 deep are refused with InvalidData.
IoResult<void> empty_folder(const std::filesystem::path& path);

// An open file descriptor, closed when the object goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  // -1 when nothing is open.
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// What tells one file from every other: its device and its inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the open file.
IoResult<FileIdentity> identity_of(const FileDescriptor& file);

// The identity of the entry at `path` itself: a link there answers for
// itself, not for what it names.
IoResult<FileIdentity> identity_at(const std::filesystem::path& path);

struct PrivateFolder {
  FileDescriptor folder;
  FoundAtName found = FoundAtName::nothing;
};

// make_private_folder, keeping the folder open: the mode is set through the
// descriptor answered, so the folder it names is the private one, whatever
// is put at `path` afterwards.
IoResult<PrivateFolder> open_private_folder(const std::filesystem::path& path);

// empty_folder on a folder already open: nothing above it is looked up.
IoResult<void> empty_folder(const FileDescriptor& folder);

// Makes the folder `name` (one name, no separator) new inside the open folder
// `folder`, private to the user (mode 0700), and opens it without following
// a link; anything already at the name is refused with AlreadyExists.
IoResult<FileDescriptor> make_new_private_folder_at(const FileDescriptor& folder,
                                                    const std::string& name);

// Creates the file `name` (one name, no separator) inside the open folder
// `folder` exclusively with `mode`, writes the bytes whole and flushes them to
// the disk; the identity of the file written. Anything already at the name, a
// link too, is refused with AlreadyExists and left alone; a file left half
// written is removed.
IoResult<FileIdentity> write_new_file_at(const FileDescriptor& folder, const std::string& name,
                                         std::string_view bytes, unsigned mode = 0600);

// Removes the folder `name` inside the open folder `folder` with everything in
// it, following nothing (as empty_folder).
IoResult<void> remove_folder_at(const FileDescriptor& folder, const std::string& name);

}  // namespace zuli
