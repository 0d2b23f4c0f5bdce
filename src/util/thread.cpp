/*
 * Starts pthreads that take ownership of a heap-allocated Start holding the name and body. Each
 * thread names itself and runs the body under catch_panic. ThreadHandle joins or detaches its
 * pthread at most once.
 */
#include "util/thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstring>

namespace zuli::detail {
namespace {

struct Start {
  std::string name;
  std::unique_ptr<ThreadBody> body;
};

void* thread_main(void* arg) {
  // Ownership passes here, so the Start and its body are freed when the thread returns, even after
  // a caught panic.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) {
    pthread_setname_np(pthread_self(), start->name.c_str());
    panic::set_current_thread_name(start->name);
  }
  // The body is wrapped by spawn_thread; this catch is the last line for
  // callers of start_thread that pass a raw body.
  (void)panic::catch_panic([&] { start->body->run(); }, "thread edge");
  return nullptr;
}

// pthread functions return the error number instead of setting errno.
SpawnError error_from(int error_number) {
  return SpawnError{error_number, std::strerror(error_number)};
}

}  // namespace

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    // The thread this handle held is detached, not joined, before it takes over the other's.
    detach();
    native_ = other.native_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  detach();
}

void ThreadHandle::join() {
  if (!joinable_) return;
  // Cleared before the call, so a second join or detach does nothing.
  joinable_ = false;
  pthread_join(static_cast<pthread_t>(native_), nullptr);
}

void ThreadHandle::detach() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_detach(static_cast<pthread_t>(native_));
}

std::expected<ThreadHandle, SpawnError> start_thread(const ThreadOptions& options,
                                                     std::unique_ptr<ThreadBody> body) {
  // Checked before anything is allocated, so the thread never starts with a name
  // pthread_setname_np would refuse.
  if (options.name.size() > max_thread_name_bytes)
    return std::unexpected(SpawnError{EINVAL, "thread name longer than 15 bytes: " + options.name});
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(error_from(rc));
  if (options.stack_bytes != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, options.stack_bytes); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(error_from(rc));
    }
  }
  auto start = std::make_unique<Start>(Start{options.name, std::move(body)});
  pthread_t native{};
  int rc = pthread_create(&native, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(error_from(rc));
  // Released only after pthread_create succeeded; on failure, the unique_ptr still frees the Start
  // and its body.
  start.release();  // owned by the thread now
  return ThreadHandle(static_cast<unsigned long>(native));
}

}  // namespace zuli::detail
