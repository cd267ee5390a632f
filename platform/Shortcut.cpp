#include "platform/Shortcut.h"

#include <QDir>

QString platform::cleanWindowsPath(const QString &path)
{
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // QDir::cleanPath keeps a network path's leading "//" only on Windows.
    const bool network = slashed.startsWith(QLatin1String("//")) && !slashed.startsWith(QLatin1String("///"));
    QString cleaned = QDir::cleanPath(network ? slashed.mid(1) : slashed);
    if (network)
        cleaned.prepend(QLatin1Char('/'));
    cleaned.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return cleaned;
}
