#include "platform/RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <climits>
#include <unistd.h>

namespace {

// The executable's file name, from the /proc/PID/exe link (readable for our own processes).
QByteArray executableName(const QByteArray &procDir)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink((procDir + "/exe").constData(), target, sizeof target);
    if (n <= 0)
        return QByteArray();
    QByteArray path(target, int(n));
    static const QByteArray deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path.mid(path.lastIndexOf('/') + 1);
}

// The kernel's command name: at most 15 bytes, and the script's name for a script.
QByteArray commandName(const QByteArray &procDir)
{
    QFile comm(QString::fromLocal8Bit(procDir + "/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray name = comm.readAll();
    if (name.endsWith('\n'))
        name.chop(1);
    return name;
}

// A process that has ended but has not been reaped yet (a zombie) is not running;
// "tasklist" would not list it either.
bool hasEnded(const QByteArray &procDir)
{
    QFile stat(QString::fromLocal8Bit(procDir + "/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;  // gone meanwhile
    // "pid (command name) state ...": the name may itself hold blanks and parentheses.
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    const char state = nameEnd >= 0 && nameEnd + 2 < line.size() ? line.at(nameEnd + 2) : '?';
    return state == 'Z' || state == 'X';
}

}  // namespace

// Reading /proc does not block, so there is nothing to time out.
QByteArray platform::processListOutput(int /*timeoutMs*/)
{
    QByteArray listing;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray procDir = "/proc/" + entry.toLatin1();
        if (hasEnded(procDir))
            continue;
        for (const QByteArray &name : {executableName(procDir), commandName(procDir)}) {
            if (!name.isEmpty())
                listing += name + '\n';
        }
    }
    return listing;
}
