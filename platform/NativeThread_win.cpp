#include "platform/NativeThread.h"

#include <windows.h>
#include <process.h>

bool platform::runNativeThreadAndWait(NativeThreadEntry entry)
{
    const uintptr_t handle = _beginthreadex(nullptr, 0, entry, nullptr, 0, nullptr);
    if (handle == 0)
        return false;
    WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}
