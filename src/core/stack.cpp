#include "parser.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void *__libc_stack_end;

namespace vq {

namespace {

// Kept free below the floor for the frames of one level of descent and for
// whatever the caller runs after we return.
constexpr uintptr_t reserve = 256 * 1024;

// The main thread's bounds would cost glibc a read of /proc/self/maps, so
// take them from the loader's record and the stack limit instead.
uintptr_t main_thread_floor() {
  const auto top = reinterpret_cast<uintptr_t>(__libc_stack_end);
  rlimit limit{};
  uintptr_t size = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    size = limit.rlim_cur;
  return top > size ? top - size : 0;
}

uintptr_t spawned_thread_floor() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0)
    return 0;
  void *low = nullptr;
  size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return got == 0 ? reinterpret_cast<uintptr_t>(low) : 0;
}

} // namespace

uintptr_t stack_floor() {
  const bool main_thread = syscall(SYS_gettid) == getpid();
  const uintptr_t low =
      main_thread ? main_thread_floor() : spawned_thread_floor();
  return low + reserve;
}

} // namespace vq
