#pragma once

#include <QString>

// The desktop shortcut's own file: the user's desktop folder + "/璐摩ZAVE.lnk".
QString desktopShortcutPath();

// Makes `linkPath` point at `target` with the framework's file link: a shell shortcut
// (.lnk) on Windows, a symbolic link elsewhere. A plain file or an old link there is
// removed first; a folder of that name stays, and then no link is made. A missing
// desktop folder (a fresh home folder on Linux) is created. False with the reason
// when no link was made.
bool placeDesktopShortcut(const QString &target, const QString &linkPath, QString *error);
