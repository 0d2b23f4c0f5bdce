// check_program_file: what exec(2) will ask of the program file, asked while
// the program still runs. A restart runs exit's steps before its exec, so a
// file the kernel refuses would end the program for good.
//
// The kernel tells a file's format from its first bytes: an ELF program for
// this machine (binfmt_elf) or a "#!" line naming an interpreter
// (binfmt_script). Both are read here through one descriptor. Formats the
// kernel may have been taught besides (binfmt_misc) are refused, and so is a
// script whose interpreter is itself a script, which Linux would follow a few
// levels deep: a restart needs a sure answer, not every file exec might take.
#include "shell/shell.hpp"
#include "util/files.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// The ELF header of this program, placed there by the linker: a program for
// the same machine has its class, byte order and machine.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace zuli {
namespace {

constexpr std::string_view kNotAProgram = "not a program this system can run";
constexpr std::string_view kCutShort = "a program cut short";
// What the kernel reads of a file to tell its format (BINPRM_BUF_SIZE); a "#!"
// line's interpreter name must end within it.
constexpr std::size_t kFirstBytes = 256;
// The kernel's bound on an ELF program header table.
constexpr std::uint64_t kMaxHeaderTableBytes = 65536;

using Verdict = std::expected<void, std::string>;  // the error: why not

std::unexpected<std::string> why(std::string_view text) {
  return std::unexpected(std::string(text));
}
std::unexpected<std::string> why_errno(int error_number) {
  return why(std::strerror(error_number));
}

// What may stand at a path: the program itself may be a script; the
// interpreter a script names must be an ELF program, whose own interpreter is
// checked too; that one (the dynamic loader) is used as it is.
enum class Allowed { program_or_script, program, program_alone };

struct Opened {
  FileDescriptor fd;
  std::uint64_t size = 0;
};

// Opens the file as exec finds it: a regular file (after links) this process
// may execute. Without waiting: a FIFO at the name must not hold the check.
std::expected<Opened, std::string> open_program(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return why_errno(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return why_errno(errno);
  if (!S_ISREG(info.st_mode)) return why("not a regular file");
  if (::access(path.c_str(), X_OK) != 0) return why_errno(errno);
  return Opened{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

// Up to bytes.size() bytes from `offset`; fewer only where the file ends.
// The offset lies within the file's size.
std::expected<std::size_t, std::string> read_at(int fd, std::uint64_t offset,
                                                std::span<std::byte> bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return why_errno(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Whether [offset, offset + bytes) lies within a file of `size` bytes.
bool within(std::uint64_t offset, std::uint64_t bytes, std::uint64_t size) {
  return offset <= size && bytes <= size - offset;
}

Verdict check_file(const std::filesystem::path& path, Allowed allowed);

Verdict check_interpreter(const std::filesystem::path& interpreter, Allowed allowed) {
  if (auto checked = check_file(interpreter, allowed); !checked)
    return why("its interpreter " + interpreter.string() + ": " + checked.error());
  return {};
}

// The ELF header and program headers as binfmt_elf reads them, and each
// loaded segment within the file: a program cut short past its headers would
// start and then fault on its missing pages.
Verdict check_elf(const Opened& file, std::string_view first, bool with_interpreter) {
  ElfW(Ehdr) header{};
  if (first.size() < sizeof header) return why(kCutShort);
  std::memcpy(&header, first.data(), sizeof header);
  const ElfW(Ehdr)& own = __ehdr_start;
  if (header.e_ident[EI_CLASS] != own.e_ident[EI_CLASS] ||
      header.e_ident[EI_DATA] != own.e_ident[EI_DATA] || header.e_machine != own.e_machine ||
      (header.e_type != ET_EXEC && header.e_type != ET_DYN))
    return why(kNotAProgram);
  const std::uint64_t table_bytes = std::uint64_t{header.e_phnum} * header.e_phentsize;
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
      table_bytes > kMaxHeaderTableBytes)
    return why(kNotAProgram);
  if (!within(header.e_phoff, table_bytes, file.size)) return why(kCutShort);
  std::vector<ElfW(Phdr)> table(header.e_phnum);
  const auto got = read_at(file.fd.get(), header.e_phoff, std::as_writable_bytes(std::span(table)));
  if (!got) return std::unexpected(got.error());
  if (*got != table_bytes) return why(kCutShort);  // shortened since fstat

  for (const ElfW(Phdr) & segment : table) {
    if (segment.p_type != PT_LOAD && segment.p_type != PT_INTERP) continue;
    if (!within(segment.p_offset, segment.p_filesz, file.size)) return why(kCutShort);
    if (segment.p_type != PT_INTERP || !with_interpreter) continue;
    // A path ending in its NUL, as the kernel takes it.
    if (segment.p_filesz < 2 || segment.p_filesz > PATH_MAX) return why(kNotAProgram);
    std::string name(segment.p_filesz, '\0');
    const auto read =
        read_at(file.fd.get(), segment.p_offset, std::as_writable_bytes(std::span(name)));
    if (!read) return std::unexpected(read.error());
    if (*read != name.size()) return why(kCutShort);
    if (name.back() != '\0') return why(kNotAProgram);
    name.resize(std::strlen(name.c_str()));
    if (auto checked = check_interpreter(name, Allowed::program_alone); !checked) return checked;
  }
  return {};
}

// The "#!" line as binfmt_script reads it: blanks, then the interpreter's name
// up to a blank, a newline or a NUL (the kernel pads a short file with NULs);
// without a newline in the first bytes the name must end before their last.
Verdict check_script(std::string_view first) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t start = 2;
  while (start < first.size() && blank(first[start])) ++start;
  std::size_t end = start;
  while (end < first.size() && !blank(first[end]) && first[end] != '\n' && first[end] != '\0')
    ++end;
  if (first.find('\n') == std::string_view::npos && end >= kFirstBytes - 1)
    return why("its #! line is longer than this system reads");
  const std::string_view name = first.substr(start, end - start);
  if (name.empty()) return why(kNotAProgram);
  if (name.front() != '/')
    return why("its interpreter " + std::string(name) + " is not named by an absolute path");
  return check_interpreter(std::filesystem::path(name), Allowed::program);
}

Verdict check_file(const std::filesystem::path& path, Allowed allowed) {
  auto opened = open_program(path);
  if (!opened) return std::unexpected(opened.error());
  char bytes[kFirstBytes] = {};
  const auto got = read_at(opened->fd.get(), 0, std::as_writable_bytes(std::span(bytes)));
  if (!got) return std::unexpected(got.error());
  const std::string_view first(bytes, *got);
  if (first.starts_with(ELFMAG))
    return check_elf(*opened, first, allowed != Allowed::program_alone);
  if (first.starts_with("#!")) {
    if (allowed == Allowed::program_or_script) return check_script(first);
    return why("a script, not a program");
  }
  return why(kNotAProgram);
}

}  // namespace

std::expected<void, std::string> check_program_file(const std::filesystem::path& program) {
  if (auto checked = check_file(program, Allowed::program_or_script); !checked)
    return std::unexpected(program.string() + ": " + checked.error());
  return {};
}

}  // namespace zuli
