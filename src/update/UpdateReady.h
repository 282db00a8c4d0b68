#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "update/Installer.h"

namespace update {

// A verified newer version, downloaded into a private temporary folder and waiting for the user's
// answer. Copies share one staging folder. When the last copy is dropped without having been handed
// to Updater::startHelper (the user said no), the staged files are deleted; the next run downloads
// the update again. While any copy lives, Updater::start() starts no new run.
class UpdateReady {
 public:
  const std::string& version() const;
  const std::filesystem::path& stagingFolder() const;
  const std::vector<StagedFile>& files() const;

  struct State;  // defined by the updater

 private:
  friend class Updater;
  explicit UpdateReady(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace update
