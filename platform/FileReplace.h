#pragma once

#include <QString>
#include <QVector>

class QFileDevice;

namespace platform {

// Renames source to target in one step, replacing target when it exists: a reader of
// target sees either the old file or the new one, never a mixture or nothing.
bool replaceFile(const QString &source, const QString &target);

// The same, for files that may be in use: on Windows a running executable or a loaded
// library cannot be overwritten, so it is renamed aside first and removed once it is
// free. False with the reason in `error` when `target` was left as it was.
bool replaceFile(const QString &source, const QString &target, QString *error);

// Pushes a written file's data to the disk, so that a rename that follows never leaves
// an empty file behind after a power cut. True when the device has no native handle.
bool syncToDisk(QFileDevice &file);

// Makes a batch of written files durable before they are renamed into place: add() each
// file once it is written, while it is still open, and sync() once all are added. True
// from sync() means the data of every added file is on the disk. On Linux one syncfs()
// per file system replaces an fsync() per file, each of which waits for the disk's write
// cache (thousands of them took most of a package installation); elsewhere add() flushes
// the file at once and sync() has nothing left to do.
class SyncBatch
{
public:
    SyncBatch() = default;
    ~SyncBatch();
    SyncBatch(const SyncBatch &) = delete;
    SyncBatch &operator=(const SyncBatch &) = delete;

    bool add(QFileDevice &file);
    // May be called again after more changes (renames) on the same file systems.
    bool sync();

private:
    // Linux: one open descriptor per file system that holds an added file.
    QVector<quint64> devices;
    QVector<int> descriptors;
};

}  // namespace platform
