// The settings backends of Windows: the registry itself.
#include "settings/Autostart.h"
#include "settings/RegistryAutostart.h"
#include "settings/UserRegistry.h"
#include "settings/Win32Registry.h"

namespace settings {

std::unique_ptr<Registry> makeUserRegistry() { return std::make_unique<Win32Registry>(); }

// The registry is the user's own: nothing to tell apart.
std::filesystem::path userRegistryLocation() { return {}; }

// Folder names ignore case here as key names do: one folder, one key, in whatever case it is written.
std::string folderKeyName(const std::string& folder) { return folder; }

std::unique_ptr<Autostart> openAutostart() { return std::make_unique<RegistryAutostart>(makeUserRegistry()); }

}  // namespace settings
