#pragma once

#include <memory>

class QSettings;

namespace platform {

// The per-user store of the install record, opened for one operation: the registry key
// "HKEY_CURRENT_USER\Software\LumoraZave" on Windows, the user's native settings file of
// the organisation "LumoraZave" elsewhere ($XDG_CONFIG_HOME/LumoraZave.conf).
std::unique_ptr<QSettings> openInstallRecord();

}  // namespace platform
