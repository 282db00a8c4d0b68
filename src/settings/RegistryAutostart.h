#pragma once

#include <memory>
#include <optional>

#include "settings/Autostart.h"
#include "settings/Registry.h"

namespace settings {

// Autostart as the value "tavenskoe" (REG_SZ) of \SOFTWARE\Microsoft\Windows\CurrentVersion\Run of
// the current user. The Run key is opened (never created) by the constructor and closed by the
// destructor.
class RegistryAutostart final : public Autostart {
 public:
  explicit RegistryAutostart(std::unique_ptr<Registry> registry);
  ~RegistryAutostart() override;

  std::string readText() override;
  void write(const std::filesystem::path& executable) override;
  void remove() override;

  static const KeyPath& runKeyPath();

 private:
  std::unique_ptr<Registry> registry_;
  std::optional<KeyHandle> runKey_;
};

}  // namespace settings
