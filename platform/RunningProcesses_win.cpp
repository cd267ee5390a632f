#include "platform/RunningProcesses.h"

#include <QProcess>
#include <QStringList>

// "tasklist" lists every process of the machine by image name; it cannot tell the
// folders apart.
QByteArray platform::processListOutput(int timeoutMs, const QString & /*folder*/)
{
    QProcess tasklist;
    tasklist.start(QStringLiteral("tasklist"), QStringList(), QIODevice::ReadWrite);
    tasklist.waitForFinished(timeoutMs);
    return tasklist.readAllStandardOutput();
}
