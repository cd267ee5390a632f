#include "platform/RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>
#include <unistd.h>

namespace {

QByteArray readLink(const QByteArray &path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), target, sizeof target);
    return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

// The executable's path from the /proc/PID/exe link (readable for our own processes),
// as the kernel resolved it. A program whose file was replaced or removed while it
// runs keeps the path it was started from.
QByteArray executablePath(const QByteArray &procDir)
{
    QByteArray path = readLink(procDir + "/exe");
    static const QByteArray deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

QByteArray fileName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray folderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray("/");
}

// The path of the script a process runs: the kernel starts a script as "interpreter
// [option] script arguments" and names the process after the script (the command
// name, cut to 15 bytes). Empty when no such argument names it.
QByteArray scriptPath(const QByteArray &procDir, const QByteArray &command)
{
    QFile cmdline(QString::fromLocal8Bit(procDir + "/cmdline"));
    if (command.isEmpty() || !cmdline.open(QIODevice::ReadOnly))
        return QByteArray();
    const QList<QByteArray> arguments = cmdline.readAll().split('\0');
    for (int i = 1; i < qMin(3, arguments.size()); ++i) {
        const QByteArray &argument = arguments.at(i);
        if (argument.isEmpty() || !fileName(argument).startsWith(command))
            continue;
        if (argument.startsWith('/'))
            return argument;
        const QByteArray cwd = readLink(procDir + "/cwd");
        return cwd.isEmpty() ? QByteArray() : cwd + '/' + argument;
    }
    return QByteArray();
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
QByteArray platform::processListOutput(int /*timeoutMs*/, const QString &folder)
{
    // The kernel's paths are resolved: the folder is compared resolved too.
    const QByteArray scope = folder.isEmpty() ? QByteArray() : QFile::encodeName(QFileInfo(folder).canonicalFilePath());
    if (!folder.isEmpty() && scope.isEmpty())
        return QByteArray();  // no such folder: nothing runs from it
    const auto inScope = [&scope](const QByteArray &procDir, const QByteArray &executable, const QByteArray &command) {
        if (scope.isEmpty() || (!executable.isEmpty() && folderOf(executable) == scope))
            return true;
        const QByteArray script = scriptPath(procDir, command);
        return !script.isEmpty()
            && QFile::encodeName(QFileInfo(QFile::decodeName(folderOf(script))).canonicalFilePath()) == scope;
    };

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
        const QByteArray executable = executablePath(procDir);
        const QByteArray command = commandName(procDir);
        if (!inScope(procDir, executable, command))
            continue;
        for (const QByteArray &name : {fileName(executable), command}) {
            if (!name.isEmpty())
                listing += name + '\n';
        }
    }
    return listing;
}
