#include "platform/Shortcut.h"

QString platform::shortcutTarget(const QString &installPath)
{
    QString target = installPath + QStringLiteral("/VAZodev.exe");
    target.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return target;
}
