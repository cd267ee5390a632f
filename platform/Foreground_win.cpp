#include "platform/Foreground.h"

#include <windows.h>

void platform::allowToComeForward(qint64 pid)
{
    AllowSetForegroundWindow(static_cast<DWORD>(pid));
}
