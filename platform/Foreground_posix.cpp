#include "platform/Foreground.h"

void platform::allowToComeForward(qint64 pid)
{
    Q_UNUSED(pid);
}
