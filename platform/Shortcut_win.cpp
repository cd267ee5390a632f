#include "platform/Shortcut.h"

QString platform::shortcutTarget(const QString &installPath)
{
    return cleanWindowsPath(installPath + QStringLiteral("/VAZodev.exe"));
}
