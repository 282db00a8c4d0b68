/*
 * Reads, sets and removes one string value in the Run key of the current user, through a Registry
 * it owns. The constructor tries to open the key just once; if that fails, readText gives empty
 * text, write throws and remove does nothing for the life of the object.
 */
#include "settings/RegistryAutostart.h"

#include "settings/RegistryString.h"
#include "settings/SettingsError.h"

namespace settings {

const KeyPath& RegistryAutostart::runKeyPath() {
  // Built on first use and kept until the program ends, so the returned reference stays valid.
  static const KeyPath path{"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Run"};
  return path;
}

RegistryAutostart::RegistryAutostart(std::unique_ptr<Registry> registry) : registry_(std::move(registry)) {
  auto key = registry_->openKey(kCurrentUser, runKeyPath());
  if (key.ok()) runKey_ = key.value;
}

RegistryAutostart::~RegistryAutostart() {
  // Runs before registry_ is destroyed, which the handle needs.
  if (runKey_) registry_->closeKey(*runKey_);
}

std::string RegistryAutostart::readText() {
  if (!runKey_) return {};
  return readRegistryString(*registry_, *runKey_, kValueName);
}

void RegistryAutostart::write(const std::filesystem::path& executable) {
  if (!runKey_ || !registry_->setString(*runKey_, kValueName, quoted(executable)).ok()) {
    throw SettingsError(std::string("Failed to set data for '") + kValueName + "'");
  }
}

void RegistryAutostart::remove() {
  if (runKey_) registry_->deleteValue(*runKey_, kValueName);
}

}  // namespace settings
