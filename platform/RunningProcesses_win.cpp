#include "platform/RunningProcesses.h"

#include <QProcess>
#include <QStringList>

QByteArray platform::processListOutput(int timeoutMs)
{
    QProcess tasklist;
    tasklist.start(QStringLiteral("tasklist"), QStringList(), QIODevice::ReadWrite);
    tasklist.waitForFinished(timeoutMs);
    return tasklist.readAllStandardOutput();
}
