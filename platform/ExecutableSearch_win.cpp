#include "platform/ExecutableSearch.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString platform::findExecutable(const QString &bareName, const QString &launcherDir)
{
    if (bareName.isEmpty())
        return QString();
    // As CreateProcess does: the application's own folder first, ".exe" implied when the
    // name has no extension; then the search path (PATHEXT is applied there).
    QString name = bareName;
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".exe");
    const QFileInfo besideLauncher(QDir(launcherDir), name);
    if (!launcherDir.isEmpty() && besideLauncher.isFile() && besideLauncher.isExecutable())
        return besideLauncher.absoluteFilePath();
    return QStandardPaths::findExecutable(bareName);
}
