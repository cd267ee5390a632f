#include "platform/ExecutableSearch.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString platform::findExecutable(const QString &bareName, const QString &launcherDir)
{
    if (bareName.isEmpty())
        return QString();
    // Windows looks in the application's folder before the search path; do the same,
    // so that the client installed beside the launcher wins over any other copy.
    const QFileInfo besideLauncher(QDir(launcherDir), bareName);
    if (!launcherDir.isEmpty() && besideLauncher.isFile() && besideLauncher.isExecutable())
        return besideLauncher.absoluteFilePath();
    return QStandardPaths::findExecutable(bareName);
}
