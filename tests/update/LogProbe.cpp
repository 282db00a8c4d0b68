// Runs update checks configured for the running executable, as the program does at start-up and on
// its hourly tick, each to its end. Usage: update_log_probe CONTROL_URL [RUNS [PUBLIC_KEY]]
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "update/Updater.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return 2;
  update::Config config = update::Config::forThisProgram(argv[1]);
  if (argc == 4) config.publicKey = argv[3];
  const int runs = argc >= 3 ? std::atoi(argv[2]) : 1;
  update::Updater updater(config);
  for (int run = 0; run < runs; ++run) {
    if (!updater.start([](update::UpdateReady) {})) return 1;
    for (int i = 0; i < 300 && updater.busy(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (updater.busy()) return 1;
  }
  return 0;
}
