#include "platform/FileReplace.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

bool platform::replaceFile(const QString &source, const QString &target)
{
    return replaceFile(source, target, nullptr);
}

bool platform::replaceFile(const QString &source, const QString &target, QString *error)
{
    // rename(2) swaps the directory entry atomically; a process that still has the old
    // file open (a running program included) keeps the old content.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool platform::syncToDisk(QFileDevice &file)
{
    const int fd = file.handle();
    return fd < 0 || ::fsync(fd) == 0;
}
