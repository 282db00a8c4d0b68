// Start-up cost of the settings store with a big settings file: opening the store and reading the
// two values the program reads at start, as the program does it. Prints milliseconds per size.
// Usage: settings_bench [KEYS...]   (default 1000 10000 40000); each size gets as many keys as values.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/IniFile.h"

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 40000};
  char pattern[] = "/tmp/settings-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path home = pattern;
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  std::filesystem::create_directories(home / "lumofm");
  for (int n : sizes) {
    {
      std::ofstream out(home / "lumofm" / "registry.ini", std::ios::trunc);
      out << "REGISTRY 1\n";
      for (int i = 0; i < n; ++i) out << "[other\\key" << i << "]\n\"v\"=sz:\"1\"\n";
      out << "[opt\\radio\\radio.ini\\settings]\n";
      for (int i = 0; i < n; ++i) out << "\"value" << i << "\"=sz:\"" << i << "\"\n";
      out << "\"volume\"=sz:\"55\"\nEND\n";
    }
    const auto size = std::filesystem::file_size(home / "lumofm" / "registry.ini");
    const auto start = std::chrono::steady_clock::now();
    auto store = settings::openIniFile("/opt/radio/lumofm");
    const int volume = store->ReadInteger("settings", "volume", 80);
    const int device = store->ReadInteger("settings", "device", 0);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%6d keys + %6d values (%8ju bytes): start-up reads %8.1f ms (volume %d, device %d)\n", n, n,
                static_cast<std::uintmax_t>(size), ms, volume, device);
  }
  std::filesystem::remove_all(home);
  return 0;
}
