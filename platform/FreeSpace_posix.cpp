#include "platform/FreeSpace.h"

#include <QFile>

#include <cerrno>
#include <limits>

#include <sys/statvfs.h>

qint64 platform::freeBytesAt(const QString &path)
{
    struct statvfs status;
    if (::statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // f_bavail: blocks free for unprivileged users, in units of f_frsize.
    const quint64 bytes = quint64(status.f_bavail) * quint64(status.f_frsize ? status.f_frsize : status.f_bsize);
    return bytes > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(bytes);
}

bool platform::lastErrorWasDiskFull()
{
    return errno == ENOSPC || errno == EDQUOT;
}
