#include "state/InstallRecord.h"

#include <QSettings>
#include <QVariant>

namespace {

int versionValue(const QSettings &store, const char *key)
{
    // Through the text: an INI file gives text, the registry a number, and only text that
    // is a whole 32-bit number counts (QVariant would saturate "2147483648" to INT_MAX).
    bool ok = false;
    const int version = store.value(QLatin1String(key)).toString().toInt(&ok);
    return ok ? version : 0;
}

}  // namespace

void readInstallRecord(QSettings &store, VersionInfo &installed)
{
    installed.appVersion = versionValue(store, "appVersion");
    installed.emotionVersion = versionValue(store, "emotionVersion");
    installed.flowerVersion = versionValue(store, "flowerVersion");
    installed.levelVersion = versionValue(store, "levelVersion");
    installed.propVersion = versionValue(store, "propVersion");
    installed.sealVersion = versionValue(store, "sealVersion");
}

bool writeInstallRecord(QSettings &store, const VersionInfo &installed)
{
    store.setValue(QStringLiteral("LMPath"), installed.installPath);
    // qint32 so that the registry receives REG_DWORD values.
    store.setValue(QStringLiteral("appVersion"), qint32(installed.appVersion));
    store.setValue(QStringLiteral("emotionVersion"), qint32(installed.emotionVersion));
    store.setValue(QStringLiteral("flowerVersion"), qint32(installed.flowerVersion));
    store.setValue(QStringLiteral("levelVersion"), qint32(installed.levelVersion));
    store.setValue(QStringLiteral("propVersion"), qint32(installed.propVersion));
    store.setValue(QStringLiteral("sealVersion"), qint32(installed.sealVersion));
    // The record decides the next start's road; it must be stored before we go on.
    store.sync();
    return store.status() == QSettings::NoError;
}
