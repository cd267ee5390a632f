#include "platform/FreeSpace.h"

#include <QDir>

#include <windows.h>

#include <climits>

// The Windows SDK's winerror.h has it; MinGW-w64's does not.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

qint64 platform::freeBytesAt(const QString &path)
{
    ULARGE_INTEGER available;
    const QString native = QDir::toNativeSeparators(path);
    if (!GetDiskFreeSpaceExW(reinterpret_cast<const wchar_t *>(native.utf16()), &available, nullptr, nullptr))
        return -1;
    return available.QuadPart > quint64(LLONG_MAX) ? LLONG_MAX : qint64(available.QuadPart);
}

bool platform::lastErrorWasDiskFull()
{
    const DWORD code = GetLastError();
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == ERROR_DISK_QUOTA_EXCEEDED;
}
