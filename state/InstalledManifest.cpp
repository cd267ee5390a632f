#include "state/InstalledManifest.h"

#include "state/AccountStore.h"
#include "update/PackageManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString installedManifestPath()
{
    return QFileInfo(accountFilePath()).path() + QLatin1Char('/') + QLatin1String(ManifestFileName);
}

bool saveInstalledManifest(const PackageManifest &manifest, QString *error, const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("无法创建文件夹“%1”").arg(QFileInfo(path).absolutePath());
        return false;
    }
    const QByteArray json = manifestToJson(manifest);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool loadInstalledManifest(PackageManifest *manifest, QString *error, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    return parseManifest(file.readAll(), manifest, error);
}
