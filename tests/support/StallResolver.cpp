// A name resolver that hangs on purpose, for tests of time limits and cancellation around DNS.
// Loaded with LD_PRELOAD, it answers getaddrinfo() for names under "stall.test" itself and passes
// every other name to the system's resolver:
//   - the lookup is held until the test releases it (stallResolverRelease) or, so that a broken
//     build cannot hang a test run, until RADIO_STALL_RESOLVER_MS (default 15000) have passed;
//   - then "loopback.<anything>.stall.test" answers 127.0.0.1 and every other name "not found".
// A hung name server looks like this to a program: getaddrinfo cannot be interrupted.
#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kDomain = ".stall.test";
constexpr const char* kLoopbackPrefix = "loopback.";

// Never destroyed: a lookup may still be held while the process exits.
std::mutex& mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& changed() {
  static auto* c = new std::condition_variable;
  return *c;
}
int held = 0;                  // lookups waiting right now
int started = 0;               // lookups ever held
unsigned long generation = 0;  // bumped by each release

bool endsWith(const char* name, const char* suffix) {
  const std::size_t n = std::strlen(name);
  const std::size_t s = std::strlen(suffix);
  return n >= s && strcasecmp(name + n - s, suffix) == 0;
}

std::chrono::milliseconds holdLimit() {
  const char* text = std::getenv("RADIO_STALL_RESOLVER_MS");
  const long ms = text ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 15000);
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo systemResolver() {
  static const auto next = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                       const addrinfo* hints, addrinfo** result) {
  const GetAddrInfo next = systemResolver();
  if (!next) return EAI_SYSTEM;
  if (!node || !endsWith(node, kDomain)) return next(node, service, hints, result);
  {
    std::unique_lock lock(mutex());
    ++held;
    ++started;
    changed().notify_all();
    const unsigned long mine = generation;
    changed().wait_for(lock, holdLimit(), [mine] { return generation != mine; });
    --held;
    changed().notify_all();
  }
  if (strncasecmp(node, kLoopbackPrefix, std::strlen(kLoopbackPrefix)) != 0) return EAI_NONAME;
  // The system builds the answer, so its freeaddrinfo frees it.
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_family = AF_INET;
  numeric.ai_flags |= AI_NUMERICHOST;
  return next("127.0.0.1", service, &numeric, result);
}

// Lookups held right now.
__attribute__((visibility("default"))) int stallResolverHeld() {
  std::lock_guard lock(mutex());
  return held;
}

// Lookups held since the process started, ended or not.
__attribute__((visibility("default"))) int stallResolverStarted() {
  std::lock_guard lock(mutex());
  return started;
}

// Lets every held lookup end now; later lookups are held again.
__attribute__((visibility("default"))) void stallResolverRelease() {
  std::lock_guard lock(mutex());
  ++generation;
  changed().notify_all();
}
}
