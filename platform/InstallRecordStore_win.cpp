#include "platform/InstallRecordStore.h"

#include <QSettings>

std::unique_ptr<QSettings> platform::openInstallRecord()
{
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\LumoraZave"),
                                       QSettings::NativeFormat);
}
