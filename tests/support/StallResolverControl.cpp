/*
 * Gets the stalling resolver into a test process by running the program again with it in
 * LD_PRELOAD, then forwards calls to the functions it exports. Those are looked up by name at run
 * time, so nothing here links against the resolver, and a call without it aborts the test. A
 * successful restart begins main() anew, so work done before it is repeated.
 */
#include "StallResolverControl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport::stalled_lookups {

namespace {

constexpr const char* kGuard = "RADIO_STALL_RESOLVER_PRELOADED";

template <typename F>
F symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

template <typename F>
F required(const char* name) {
  const F f = symbol<F>(name);
  if (!f) {
    std::fprintf(stderr, "the stalling resolver is not loaded (%s missing)\n", name);
    std::abort();
  }
  return f;
}

}  // namespace

void preload(char** argv) {
  if (symbol<int (*)()>("stallResolverHeld")) return;
  // The guard variable survives the restart: finding it here means the restart already happened
  // without effect, and stopping prevents an endless loop.
  if (std::getenv(kGuard)) {
    std::fprintf(stderr, "LD_PRELOAD of %s did not load it\n", RADIO_STALL_RESOLVER_PATH);
    std::exit(1);
  }
  std::string preload = RADIO_STALL_RESOLVER_PATH;
  if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv(kGuard, "1", 1);
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer wants to be first in the preload list; the resolver does not care.
  std::string asan = "verify_asan_link_order=0";
  if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) asan = std::string(old) + ":" + asan;
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
  // Returns only on failure.
  execv("/proc/self/exe", argv);
  std::perror("cannot run the test again with the stalling resolver");
  std::exit(1);
}

int held() { return required<int (*)()>("stallResolverHeld")(); }
int started() { return required<int (*)()>("stallResolverStarted")(); }
void release() { required<void (*)()>("stallResolverRelease")(); }

}  // namespace testsupport::stalled_lookups
