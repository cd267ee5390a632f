// The demo client program "VUZadeDiz.exe". It stands in for the real game client:
// it proves that it was started by appending one line to "client-started.log"
// beside its own executable (time, process id, current folder, arguments).
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile log(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("client-started.log")));
    if (!log.open(QIODevice::Append | QIODevice::Text))
        return 1;
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QTextStream out(&log);
    out << QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) << '\t'
        << QCoreApplication::applicationPid() << '\t' << QDir::currentPath() << '\t'
        << args.join(QLatin1Char(' ')) << '\n';
    out.flush();
    // Writing to a standard stream must never kill the client, whatever the launcher did with them.
    std::fputs("VUZadeDiz.exe: demo client started\n", stdout);
    std::fflush(stdout);
    return 0;
}
