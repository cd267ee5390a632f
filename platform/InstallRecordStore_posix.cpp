#include "platform/InstallRecordStore.h"

#include <QSettings>

std::unique_ptr<QSettings> platform::openInstallRecord()
{
    // No application name: the seven values sit at the top of "LumoraZave.conf",
    // just as they sit directly under the registry key on Windows.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("LumoraZave"));
}
