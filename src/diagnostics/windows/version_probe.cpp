// The version source of Windows builds: runs "<system dir>\cmd.exe /C ver"
// without a console window and returns what it printed. The interpreter is
// started by its absolute path, so a "cmd.exe" in the working directory or on
// PATH is never picked, and the wait is bounded: a child that has not finished
// within a few seconds is ended and the answer is none.
#include <windows.h>

#include <string>

#include "diagnostics/version_probe.hpp"

namespace zuli {
namespace {

constexpr DWORD kVerTimeoutMs = 5000;
constexpr std::size_t kMaxOutputBytes = 64 * 1024;

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE value) : h(value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

std::wstring system_cmd_path() {
  wchar_t dir[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring path(dir, n);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + L"cmd.exe";
}

class CmdVersionSource final : public VersionSource {
 public:
  std::optional<std::string> version_output() override {
    const std::wstring cmd = system_cmd_path();
    if (cmd.empty()) return std::nullopt;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end, write_end;
    if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) return std::nullopt;
    if (!SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
    // Standard error is captured away from the console; only the output is read.
    Handle null_err(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
    if (null_err.h == INVALID_HANDLE_VALUE) return std::nullopt;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end.h;
    startup.hStdError = null_err.h;

    std::wstring command_line = L"\"" + cmd + L"\" /C ver";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(cmd.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
      return std::nullopt;
    }
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    write_end.reset();  // the child holds the only writing end now
    null_err.reset();

    std::string output;
    const ULONGLONG deadline = GetTickCount64() + kVerTimeoutMs;
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(read_end.h, nullptr, 0, nullptr, &available, nullptr)) break;  // closed
      if (available > 0) {
        char buffer[4096];
        DWORD got = 0;
        DWORD want = available < sizeof(buffer) ? available : static_cast<DWORD>(sizeof(buffer));
        if (!ReadFile(read_end.h, buffer, want, &got, nullptr) || got == 0) break;
        if (output.size() < kMaxOutputBytes) output.append(buffer, got);
        continue;
      }
      if (GetTickCount64() >= deadline) {
        TerminateProcess(process_handle.h, 1);
        return std::nullopt;
      }
      // Nothing to read yet: wait a little for the child to print or end.
      WaitForSingleObject(process_handle.h, 10);
    }
    DWORD left = 0;
    ULONGLONG now = GetTickCount64();
    left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    if (WaitForSingleObject(process_handle.h, left) != WAIT_OBJECT_0) {
      TerminateProcess(process_handle.h, 1);
      return std::nullopt;
    }
    return output;
  }
};

}  // namespace

std::unique_ptr<VersionSource> make_system_version_source() {
  return std::make_unique<CmdVersionSource>();
}

}  // namespace zuli
