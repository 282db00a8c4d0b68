// Runs one update check configured for the running executable, as the program does at start-up, and
// waits for it to end. Usage: update_log_probe CONTROL_URL
#include <chrono>
#include <thread>

#include "update/Updater.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  update::Updater updater(update::Config::forThisProgram(argv[1]));
  if (!updater.start([](update::UpdateReady) {})) return 1;
  for (int i = 0; i < 300 && updater.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return updater.busy() ? 1 : 0;
}
