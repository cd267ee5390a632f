#pragma once

#include <QString>

namespace platform {

// What the desktop shortcut points at: the launcher "VAZodev.exe" in the install
// folder, as a native path (on Windows every "/" of the whole text becomes "\").
QString shortcutTarget(const QString &installPath);

}  // namespace platform
