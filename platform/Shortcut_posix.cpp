#include "platform/Shortcut.h"

#include <QDir>

QString platform::shortcutTarget(const QString &installPath)
{
    // No backslashes here: they are ordinary file-name characters on POSIX.
    return QDir::toNativeSeparators(QDir::cleanPath(installPath + QStringLiteral("/VAZodev.exe")));
}
