#include "update/DiskSpace.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include "platform/FreeSpace.h"

QString formatByteSize(qint64 bytes)
{
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QLocale::c().toString(value, 'f', 1), QLatin1String(units[unit]));
}

QString lackOfSpace(const QString &folder, qint64 bytesNeeded)
{
    if (bytesNeeded <= 0 || folder.isEmpty())
        return QString();
    // The volume is asked through an existing path; the install folder may not exist yet.
    QString probe = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            return QString();
        probe = parent;
    }
    const qint64 available = platform::freeBytesAt(probe);
    if (available < 0 || available >= bytesNeeded)
        return QString();
    return QStringLiteral("磁盘空间不足：需要 %1，可用 %2")
        .arg(formatByteSize(bytesNeeded), formatByteSize(available));
}
