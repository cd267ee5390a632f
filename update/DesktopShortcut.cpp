#include "update/DesktopShortcut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString desktopShortcutPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/璐摩ZAVE.lnk");
}

bool placeDesktopShortcut(const QString &target, const QString &linkPath, QString *error)
{
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    const QFileInfo existing(linkPath);
    // isSymLink() also catches a link whose target has gone, which exists() misses.
    if (existing.isFile() || existing.isSymLink())
        QFile::remove(linkPath);
    QFile link(target);
    if (link.link(linkPath))
        return true;
    if (error)
        *error = QFileInfo(linkPath).isDir() ? QStringLiteral("a folder of that name is in the way")
                                             : link.errorString();
    return false;
}
