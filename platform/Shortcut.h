#pragma once

#include <QString>

namespace platform {

// What the desktop shortcut points at: the launcher "VAZodev.exe" in the install
// folder, as a clean native path (on Windows cleanWindowsPath of the whole text).
QString shortcutTarget(const QString &installPath);

// `path` as Windows writes it, on any system: every "/" a "\", runs of separators,
// "." and ".." steps and a trailing separator removed, the leading "\\" of a network
// path kept.
QString cleanWindowsPath(const QString &path);

}  // namespace platform
