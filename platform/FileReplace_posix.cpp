#include "platform/FileReplace.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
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

platform::SyncBatch::~SyncBatch()
{
    for (const int fd : qAsConst(descriptors))
        ::close(fd);
}

#ifdef __linux__

bool platform::SyncBatch::add(QFileDevice &file)
{
    const int fd = file.handle();
    if (fd < 0)
        return true;
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return false;
    if (devices.contains(quint64(status.st_dev)))
        return true;
    // A descriptor of the file itself: syncfs() reports write-back errors of its file
    // system that happened since the file was opened (Linux 5.8 and later).
    const int copy = ::dup(fd);
    if (copy < 0)
        return false;
    devices.append(quint64(status.st_dev));
    descriptors.append(copy);
    return true;
}

bool platform::SyncBatch::sync()
{
    bool ok = true;
    for (const int fd : qAsConst(descriptors)) {
        if (::syncfs(fd) != 0)
            ok = false;
    }
    return ok;
}

#else

bool platform::SyncBatch::add(QFileDevice &file)
{
    return syncToDisk(file);
}

bool platform::SyncBatch::sync()
{
    return true;
}

#endif
