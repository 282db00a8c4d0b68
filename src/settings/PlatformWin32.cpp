// The settings backends of Windows: the registry itself.
#include "settings/Autostart.h"
#include "settings/RegistryAutostart.h"
#include "settings/UserRegistry.h"
#include "settings/Win32Registry.h"

namespace settings {

std::unique_ptr<Registry> makeUserRegistry() { return std::make_unique<Win32Registry>(); }

std::unique_ptr<Autostart> openAutostart() { return std::make_unique<RegistryAutostart>(makeUserRegistry()); }

}  // namespace settings
