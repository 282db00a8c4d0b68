// Prints the audio library's figures against the local Icecast (RADIO_TEST_ICECAST, default
// 127.0.0.1:8000): time to open, play to first audible sample, CPU per minute of playback,
// resident memory per stream and time to free. Usage: audio_bench [seconds of playback per mount]
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/Library.h"

using namespace playback;
using Clock = std::chrono::steady_clock;

namespace {

// Shared by all the StreamCreateURL calls below, so the figures compare streams opened the same
// way.
constexpr std::uint32_t kProgramFlags = kStreamStatus | kStreamBlock | kStreamAutoFree;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// User plus system time of the whole process, so work done on the library's threads counts too.
// One reading means little; callers subtract two taken around a sleep.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The second field of statm is the resident size in pages: 2560 pages of 4096 bytes give 10.0 MB.
// If the file cannot be read, the result is 0.
double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Takes a copy because sorting reorders it. An even count gives the upper of the two middle
// values: with four samples, index 2, the third smallest. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::uintmax_t fileSize(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code form does not throw, so a file that is not there yet counts as 0 bytes.
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// Waits until the disk driver's file holds a non-silent frame after byte `from`; the wall time
// it took, or -1 after a second.
double waitForSound(const std::filesystem::path& file, std::uintmax_t from, Clock::time_point since) {
  std::ifstream in(file, std::ios::binary);
  std::uintmax_t pos = from;
  while (Clock::now() - since < std::chrono::seconds(1)) {
    // Reading up to the end of the file left the stream in a failed state, in which a seek does
    // nothing, so the state is cleared first.
    in.clear();
    // Seeks back to the last whole frame. A read that got only 3 of the 8 bytes did not move
    // `pos`, so that frame is read again once it is complete.
    in.seekg(static_cast<std::streamoff>(pos));
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
      pos += sizeof frame;
      if (std::fabs(frame[0]) > 1e-4f) return ms(Clock::now() - since);
    }
    // Sound written just after a check is noticed only after this pause, so the figure is no finer
    // than about half a millisecond.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return -1;
}

// When the server sends the headers and the first audio, seen on a bare socket.
void serverTimes(const std::string& host, const std::string& path) {
  const auto colon = host.find(':');
  const std::string port = colon == std::string::npos ? "80" : host.substr(colon + 1);
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.substr(0, colon).c_str(), port.c_str(), &hints, &res) != 0) return;
  const int fd = socket(res->ai_family, res->ai_socktype, 0);
  // The clock starts after the name lookup, so the times include the TCP connect but not the
  // lookup.
  const auto t0 = Clock::now();
  if (connect(fd, res->ai_addr, res->ai_addrlen) == 0) {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nIcy-MetaData: 1\r\n\r\n";
    send(fd, req.data(), req.size(), 0);
    std::string got;
    double headers = -1, audio = -1;
    char buf[65536];
    while (audio < 0 && ms(Clock::now() - t0) < 2000) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      // Everything received is kept, because the blank line that ends the headers may be split
      // between two receives.
      got.append(buf, static_cast<std::size_t>(n));
      const auto end = got.find("\r\n\r\n");
      if (end != std::string::npos && headers < 0) headers = ms(Clock::now() - t0);
      // The blank line's own 4 bytes are not audio: if it starts at byte 200, audio starts at 204
      // and at least 205 bytes are needed. When both come in one receive, the two times are nearly
      // equal.
      if (end != std::string::npos && got.size() > end + 4) audio = ms(Clock::now() - t0);
    }
    // A time of -1 means that this part was not seen.
    std::printf("%s: the server itself answers: headers after %.1f ms, first audio byte after %.1f ms\n",
                path.c_str(), headers, audio);
  }
  close(fd);
  freeaddrinfo(res);
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument 20 s; "3" is raised to 5, and so is "abc", which atoi reads as 0.
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  const char* env = std::getenv("RADIO_TEST_ICECAST");
  const std::string host = env && *env ? env : "127.0.0.1:8000";
  const std::filesystem::path disk =
      std::filesystem::temp_directory_path() / ("audio_bench_" + std::to_string(getpid()) + ".raw");
  // SDL picks its driver when audio is opened, so both variables must be set before Init.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);

  const double rssStart = residentMb();
  auto lib = audio::createLibrary();
  if (!lib->Init(-1, 44100, 0)) {
    std::fprintf(stderr, "cannot open the output (error %d)\n", lib->ErrorGetCode());
    return 1;
  }
  lib->SetConfig(kConfigNetPlaylist, 1);
  lib->SetConfig(kConfigNetPrebuf, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double rssOutput = residentMb();
  std::printf("audio_bench against http://%s, %d s of playback per mount\n", host.c_str(), seconds);
  std::printf("resident memory: %.1f MB at start, %.1f MB with the output open\n", rssStart, rssOutput);

  for (const char* mount : {"/tavenskoe", "/tavenskoe-aac"}) {
    const std::string url = "http://" + host + mount;
    std::vector<double> opens, frees, firstSound;
    // The count is repeated in the texts printed below ("median of 5"); change them together.
    for (int i = 0; i < 5; ++i) {
      const auto t0 = Clock::now();
      const StreamHandle h = lib->StreamCreateURL(url, 0, kProgramFlags, nullptr);
      const auto t1 = Clock::now();
      if (!h) {
        std::fprintf(stderr, "%s: cannot open (error %d)\n", url.c_str(), lib->ErrorGetCode());
        return 1;
      }
      opens.push_back(ms(t1 - t0));
      // As the program does: fill the buffer past 75 %, then play.
      const auto end = lib->StreamGetFilePosition(h, kFilePosEnd);
      // Goes on at exactly 75: with an end of 1000, 750 buffered still waits and 760 leaves. The
      // connection test ends the wait for a stream that has stopped receiving and might never fill
      // up.
      while (lib->StreamGetFilePosition(h, kFilePosBuffer) * 100 / end <= 75 &&
             lib->StreamGetFilePosition(h, kFilePosConnected) == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Read before play, so sound left in the file by earlier rounds is not taken for this one.
      // Rounding down to whole 8-byte frames keeps the reads aligned: 1003 becomes 1000.
      const auto written = fileSize(disk) / 8 * 8;
      const auto p0 = Clock::now();
      lib->ChannelPlay(h, false);
      const double audible = waitForSound(disk, written, p0);
      // A round that stayed silent returned -1, which would pull the median down, so it is left
      // out.
      if (audible >= 0) firstSound.push_back(audible);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto f0 = Clock::now();
      lib->StreamFree(h);
      frees.push_back(ms(Clock::now() - f0));
    }
    std::printf("%s: open %.1f ms (median of 5, min %.1f, max %.1f)\n", mount, median(opens),
                *std::min_element(opens.begin(), opens.end()), *std::max_element(opens.begin(), opens.end()));
    std::printf("%s: play -> first audible sample written to the output %.1f ms (median of 5)\n", mount,
                median(firstSound));
    serverTimes(host, mount);
    std::printf("%s: free %.2f ms (median of 5, max %.2f)\n", mount, median(frees),
                *std::max_element(frees.begin(), frees.end()));
  }
  // The output is closed before its file is removed and before another driver is chosen.
  lib->Free();
  lib.reset();
  std::filesystem::remove(disk);

  // CPU and memory through SDL's dummy driver: real-time paced like a sound card, without the
  // disk driver's file writes.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  lib = audio::createLibrary();
  if (!lib->Init(-1, 44100, 0)) return 1;
  lib->SetConfig(kConfigNetPrebuf, 0);
  {
    // The cost of the output alone. The per-mount figures below include it, so subtract it to get
    // a stream's share.
    const double cpu0 = cpuSeconds();
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = cpuSeconds() - cpu0;
    std::printf("output open, no stream: CPU %.2f %% of one core\n",
                cpu / std::chrono::duration<double>(Clock::now() - w0).count() * 100.0);
  }
  for (const char* mount : {"/tavenskoe", "/tavenskoe-aac"}) {
    const std::string url = "http://" + host + mount;
    const double rssBefore = residentMb();
    const StreamHandle h = lib->StreamCreateURL(url, 0, kProgramFlags, nullptr);
    if (!h) return 1;
    lib->ChannelPlay(h, false);
    // Keeps connecting and the first buffering out of the CPU figure.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = cpuSeconds();
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpuSeconds() - cpu0;
    // The measured time is the divisor, not `seconds`, because a sleep may last longer than asked.
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    const double rssPlaying = residentMb();
    // For example, 0.4 s of CPU in 20 s is 1.2 s per minute, or 2 % of one core.
    std::printf("%s: CPU %.2f s per minute of playback = %.2f %% of one core (output included)\n", mount,
                cpu / wall * 60.0, cpu / wall * 100.0);
    std::printf("%s: resident memory %.1f MB while playing, %+.1f MB for the stream\n", mount, rssPlaying,
                rssPlaying - rssBefore);
    lib->StreamFree(h);
  }

  // Memory per stream when several play at once (the last figure is the marginal one).
  std::vector<StreamHandle> many;
  const double rss0 = residentMb();
  for (int i = 0; i < 4; ++i) {
    const StreamHandle h = lib->StreamCreateURL("http://" + host + "/tavenskoe", 0, kProgramFlags, nullptr);
    if (h) {
      lib->ChannelPlay(h, false);
      many.push_back(h);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Divides by the streams that did open; the minimum of 1 avoids dividing by zero when none did.
  std::printf("four streams at once: %+.1f MB, %.1f MB per stream\n", residentMb() - rss0,
              (residentMb() - rss0) / double(std::max<std::size_t>(1, many.size())));
  const auto f0 = Clock::now();
  // The streams are deliberately left playing, so this times a shutdown with work still under way.
  lib->Free();
  std::printf("Free() with four playing streams: %.2f ms\n", ms(Clock::now() - f0));
  return 0;
}
