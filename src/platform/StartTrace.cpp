#include "platform/StartTrace.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#ifndef _WIN32
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace platform {

namespace {

double epochSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// When the process began, in epoch seconds, or 0 where the system does not say.
double processStart() {
#ifndef _WIN32
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  // Field 22 (starttime, clock ticks after boot); the text after ")" starts at field 3.
  const char* p = text.c_str() + paren + 2;
  for (int field = 3; field < 22 && *p; ++p) {
    if (*p == ' ') ++field;
  }
  const double ticks = std::strtod(p, nullptr);
  std::ifstream uptimeFile("/proc/uptime");
  double uptime = 0;
  if (!(uptimeFile >> uptime)) return 0;
  return epochSeconds() - uptime + ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
#else
  return 0;
#endif
}

struct Trace {
  std::mutex mutex;
  std::array<const char*, 32> seen{};
  std::size_t count = 0;
};

Trace* openTrace() {
  if (!std::getenv("RADIO_TRACE_START")) return nullptr;
  auto* trace = new Trace;  // lives as long as the process: points may come from any thread at exit
  if (const double start = processStart(); start > 0)
    std::fprintf(stderr, "trace %.6f process-start 0\n", start);
  return trace;
}

std::atomic<TracePointFunction> forwardedTo{nullptr};

}  // namespace

void forwardTracePoints(TracePointFunction to) { forwardedTo.store(to); }

void tracePoint(const char* point) {
  if (const TracePointFunction to = forwardedTo.load(std::memory_order_relaxed)) return to(point);
  static Trace* const trace = openTrace();
  if (!trace) return;
  const double now = epochSeconds();
  const double cpu = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  std::lock_guard lock(trace->mutex);
  for (std::size_t i = 0; i < trace->count; ++i) {
    if (trace->seen[i] == point) return;
  }
  if (trace->count == trace->seen.size()) return;
  trace->seen[trace->count++] = point;
  std::fprintf(stderr, "trace %.6f %s %.4f\n", now, point, cpu);
}

}  // namespace platform
