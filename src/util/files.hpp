// File helpers: I/O errors as values with the names of their kinds, whole reads,
// and whole-file replacement through a sibling temporary file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

IoResult<std::string> read_file(const std::filesystem::path& path);

// Writes bytes to path in place (create or truncate).
IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes);

struct ReplaceOptions {
  // Sibling that receives the new bytes before the rename; empty means path + ".tmp".
  std::filesystem::path temporary;
  // Flush the temporary file to the disk before the rename.
  bool flush = true;
};

// Replaces the file whole: writes the temporary sibling, optionally flushes it,
// then renames it over path. On failure the temporary file is removed.
IoResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                            const ReplaceOptions& options = {});

// "settings.json" -> "settings.json.tmp"; "a/b.txt" -> "a/b.json.tmp": the
// extension is replaced by "json.tmp" (a name without one gains ".json.tmp").
std::filesystem::path json_tmp_path(const std::filesystem::path& path);

IoResult<void> create_directories(const std::filesystem::path& path);

}  // namespace zuli
