#include "platform/FileReplace.h"

#include <QDateTime>
#include <QDir>
#include <QFileDevice>

#include <string>

#include <io.h>
#include <windows.h>

namespace {

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool platform::replaceFile(const QString &source, const QString &target)
{
    return replaceFile(source, target, nullptr);
}

bool platform::replaceFile(const QString &source, const QString &target, QString *error)
{
    const std::wstring from = nativePath(source);
    const std::wstring to = nativePath(target);

    // A read-only file refuses to be replaced; what replaces it decides its content now.
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(to.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));

    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
        if (error)
            *error = qt_error_string(int(code));
        return false;
    }

    // A running executable or a loaded library may be renamed but not overwritten: move
    // it aside, put the new file in its place, and drop the old one when it is free (a
    // leftover of an earlier run is removed here first).
    QString aside = target + QStringLiteral(".old");
    if (!DeleteFileW(nativePath(aside).c_str()) && exists(nativePath(aside)))
        aside = target + QStringLiteral(".old-%1").arg(QDateTime::currentMSecsSinceEpoch());
    const std::wstring asideNative = nativePath(aside);
    if (!MoveFileExW(to.c_str(), asideNative.c_str(), MOVEFILE_WRITE_THROUGH)) {
        if (error)
            *error = qt_error_string(int(GetLastError()));
        return false;
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        code = GetLastError();
        MoveFileExW(asideNative.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
        if (error)
            *error = qt_error_string(int(code));
        return false;
    }
    DeleteFileW(asideNative.c_str());
    return true;
}

bool platform::keepAside(const QString &target, const QString &aside, QString *error)
{
    const std::wstring from = nativePath(target);
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (error)
            *error = qt_error_string(int(GetLastError()));
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (error)
            *error = QStringLiteral("Is a directory");
        return false;
    }
    // A rename, not a hard link: a running program or a file another program has open
    // (with delete sharing, as virus scanners open them) can be renamed but not
    // overwritten, and FAT volumes have no hard links. Without MOVEFILE_REPLACE_EXISTING
    // an existing `aside` is never overwritten.
    if (MoveFileExW(from.c_str(), nativePath(aside).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = qt_error_string(int(GetLastError()));
    return false;
}

bool platform::discardFile(const QString &path)
{
    const std::wstring native = nativePath(path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(native.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(native.c_str()) != 0;
}

bool platform::syncToDisk(QFileDevice &file)
{
    const int fd = file.handle();
    if (fd < 0)
        return true;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return handle == INVALID_HANDLE_VALUE || FlushFileBuffers(handle) != 0;
}

platform::SyncBatch::~SyncBatch() = default;

// Windows has no syncfs(): flushing a whole volume needs administrator rights. Each file
// is flushed when added; the renames that follow are written through.
bool platform::SyncBatch::add(QFileDevice &file)
{
    return syncToDisk(file);
}

bool platform::SyncBatch::sync()
{
    return true;
}
