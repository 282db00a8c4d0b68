// The settings backends of systems without a registry: a per-user file and XDG autostart.
#include "settings/Autostart.h"
#include "settings/FileRegistry.h"
#include "settings/UserRegistry.h"
#include "settings/XdgAutostart.h"
#include "settings/XdgPaths.h"

namespace settings {

std::unique_ptr<Registry> makeUserRegistry() { return std::make_unique<FileRegistry>(registryFilePath()); }

std::unique_ptr<Autostart> openAutostart() { return std::make_unique<XdgAutostart>(autostartEntryPath()); }

}  // namespace settings
