// Starting the client program and seeing whether it runs, with real processes: the demo
// client, a shell-script client, and a copy of sleep named like the client.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>

#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/ExecutableSearch.h"
#include "platform/NativeThread.h"
#include "platform/RunningProcesses.h"
#include "update/ClientStart.h"
#include "update/ProcessListSearch.h"

namespace {

const QString ClientName = QStringLiteral("VUZadeDiz.exe");
const QString ClientLog = QStringLiteral("client-started.log");
// Set in the environment of this executable when it runs as the launcher for a test.
const char AsLauncherVariable[] = "CLIENTLAUNCH_TEST_AS_LAUNCHER";

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool installDemoClient(const QString &dir)
{
    const QString target = QDir(dir).filePath(ClientName);
    QFile::remove(target);
    return QFile::copy(QStringLiteral(TEST_CLIENT_BIN), target);
}

bool writeExecutable(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Restores PATH when a test is done with it.
class PathOverride
{
public:
    explicit PathOverride(const QString &path) : m_saved(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(path)); }
    ~PathOverride() { qputenv("PATH", m_saved); }

private:
    QByteArray m_saved;
};

std::atomic<int> workerRuns{0};

unsigned NATIVE_THREAD_CALL countRun(void *arg)
{
    QThread::msleep(50);  // the caller must still be waiting when this ends
    ++workerRuns;
    return arg == nullptr ? 0u : 1u;
}

// The launcher's part, run in a process of its own: start the client, wait for the
// start, and end at once.
int runAsLauncher(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    clientSearchDir = qEnvironmentVariable(AsLauncherVariable);
    launchClientThread();
    const bool finished = waitForClientStart(30000);
    const ClientStartResult result = lastClientStart();
    QTextStream(stdout) << (finished && result.started ? "started " : "not started ") << result.error << '\n';
    return 0;
}

}  // namespace

class ClientLaunchTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clientRunningIn_data();
    void clientRunningIn();
    void findExecutable_data();
    void findExecutable();
    void nativeThreadRunsAndIsWaitedFor();
    void launch_data();
    void launch();
    void clientOutlivesTheLauncher();
    void processListNamesRunningProcesses_data();
    void processListNamesRunningProcesses();
    void processListLeavesOutEndedProcesses();

private:
    QScopedPointer<QTemporaryDir> m_root;
    QString m_launcherDir;
    QString m_pathDir;
};

void ClientLaunchTest::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    QDir root(m_root->path());
    QVERIFY(root.mkpath(QStringLiteral("launcher")));
    QVERIFY(root.mkpath(QStringLiteral("on-path")));
    m_launcherDir = root.filePath(QStringLiteral("launcher"));
    m_pathDir = root.filePath(QStringLiteral("on-path"));
}

void ClientLaunchTest::cleanup()
{
    clientSearchDir.clear();
    m_root.reset();
}

void ClientLaunchTest::clientRunningIn_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<bool>("running");

    const QString header = QStringLiteral("Image Name                     PID Session Name        Session#    Mem Usage\n"
                                          "========================= ======== ================ =========== ============\n"
                                          "System Idle Process              0 Services                   0          8 K\n");
    QTest::newRow("empty listing") << QString() << false;
    QTest::newRow("tasklist without the client") << header << false;
    QTest::newRow("tasklist with the client")
        << header + QStringLiteral("VUZadeDiz.exe                 4711 Console                    1     85,312 K\n") << true;
    QTest::newRow("lower case") << header + QStringLiteral("vuzadediz.exe 4711\n") << false;
    QTest::newRow("upper case") << QStringLiteral("VUZADEDIZ.EXE\n") << false;
    QTest::newRow("name without its extension") << QStringLiteral("VUZadeDiz\n") << false;
    QTest::newRow("one line of a process list") << QStringLiteral("bash\nVUZadeDiz.exe\nsleep\n") << true;
    QTest::newRow("the launcher only") << QStringLiteral("VAZodev.exe\n") << false;
}

void ClientLaunchTest::clientRunningIn()
{
    QFETCH(QString, listing);
    QFETCH(bool, running);
    QCOMPARE(::clientRunningIn(listing), running);
}

void ClientLaunchTest::findExecutable_data()
{
    QTest::addColumn<QString>("besideLauncher");  // "program", "not executable", "folder" or ""
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<QString>("expected");        // "launcher", "path" or ""

    QTest::newRow("beside the launcher only") << "program" << false << "launcher";
    QTest::newRow("beside the launcher and on the path") << "program" << true << "launcher";
    QTest::newRow("on the path only") << "" << true << "path";
    QTest::newRow("nowhere") << "" << false << "";
    QTest::newRow("not executable beside the launcher") << "not executable" << true << "path";
    QTest::newRow("a folder of that name beside the launcher") << "folder" << false << "";
}

void ClientLaunchTest::findExecutable()
{
    QFETCH(QString, besideLauncher);
    QFETCH(bool, onPath);
    QFETCH(QString, expected);

    const QString launcherCopy = QDir(m_launcherDir).filePath(ClientName);
    const QString pathCopy = QDir(m_pathDir).filePath(ClientName);
    if (besideLauncher == QLatin1String("program"))
        QVERIFY(installDemoClient(m_launcherDir));
    else if (besideLauncher == QLatin1String("not executable"))
        QVERIFY(QFile::copy(QStringLiteral(TEST_CLIENT_BIN), launcherCopy)
                && QFile::setPermissions(launcherCopy, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    else if (besideLauncher == QLatin1String("folder"))
        QVERIFY(QDir(m_launcherDir).mkdir(ClientName));
    if (onPath)
        QVERIFY(installDemoClient(m_pathDir));

    const PathOverride path(m_pathDir);
    const QString found = platform::findExecutable(ClientName, m_launcherDir);
    if (expected == QLatin1String("launcher"))
        QCOMPARE(found, launcherCopy);
    else if (expected == QLatin1String("path"))
        QCOMPARE(found, pathCopy);
    else
        QCOMPARE(found, QString());
}

void ClientLaunchTest::nativeThreadRunsAndIsWaitedFor()
{
    const int before = workerRuns;
    QVERIFY(platform::runNativeThreadAndWait(countRun));
    QCOMPARE(int(workerRuns), before + 1);
}

void ClientLaunchTest::launch_data()
{
    QTest::addColumn<QString>("clientIn");  // "launcher", "path" or ""
    QTest::newRow("beside the launcher") << "launcher";
    QTest::newRow("on the search path only") << "path";
    QTest::newRow("nowhere") << "";
}

void ClientLaunchTest::launch()
{
    QFETCH(QString, clientIn);

    QString clientDir;
    if (clientIn == QLatin1String("launcher"))
        clientDir = m_launcherDir;
    else if (clientIn == QLatin1String("path"))
        clientDir = m_pathDir;
    if (!clientDir.isEmpty())
        QVERIFY(installDemoClient(clientDir));

    const PathOverride path(m_pathDir);
    clientSearchDir = m_launcherDir;
    launchClientThread();
    QCOMPARE(clientCommand, QStringLiteral("VUZadeDiz.exe "));
    QVERIFY(waitForClientStart(30000));

    const ClientStartResult result = lastClientStart();
    QVERIFY(result.attempted);
    if (clientDir.isEmpty()) {
        QVERIFY(!result.started);
        QVERIFY(result.program.isEmpty());
        QVERIFY(!result.error.isEmpty());
        QVERIFY(!QFile::exists(QDir(m_launcherDir).filePath(ClientLog)));
        QVERIFY(!QFile::exists(QDir(m_pathDir).filePath(ClientLog)));
        return;
    }
    QVERIFY2(result.started, qPrintable(result.error));
    QCOMPARE(result.program, QDir(clientDir).filePath(ClientName));

    // The demo client writes "time, pid, current folder, arguments" beside itself.
    const QString log = QDir(clientDir).filePath(ClientLog);
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(log).endsWith('\n'), 30000);
    QByteArray line = fileBytes(log);
    line.chop(1);
    const QList<QByteArray> fields = line.split('\t');
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields.at(1).toLongLong(), result.pid);
    QCOMPARE(QString::fromLocal8Bit(fields.at(2)), m_launcherDir);  // started in the launcher's folder
    QCOMPARE(fields.at(3), QByteArray());                           // no arguments
}

// The launcher ends right after the start; a client that writes to its standard output
// and error afterwards must live on.
void ClientLaunchTest::clientOutlivesTheLauncher()
{
#ifndef Q_OS_UNIX
    QSKIP("the stand-in client is a shell script");
#else
    const QString goneMark = QDir(m_launcherDir).filePath(QStringLiteral("launcher-gone"));
    QVERIFY(writeExecutable(QDir(m_launcherDir).filePath(ClientName),
                            "#!/bin/sh\n"
                            "here=$(dirname \"$0\")\n"
                            "n=0\n"
                            "while [ ! -e \"$here/launcher-gone\" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                            "echo 'client output' || exit 1\n"
                            "echo 'client error output' >&2 || exit 1\n"
                            "echo survived >> \"$here/client-started.log\"\n"));

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(AsLauncherVariable), m_launcherDir);
    launcher.setProcessEnvironment(env);
    launcher.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(launcher.waitForFinished(60000));
    QCOMPARE(launcher.exitCode(), 0);
    const QByteArray said = launcher.readAllStandardOutput();
    QVERIFY2(said.startsWith("started"), said.constData());

    // The launcher and the pipes to it are gone; only now may the client write.
    QFile mark(goneMark);
    QVERIFY(mark.open(QIODevice::WriteOnly));
    mark.close();
    QTRY_COMPARE_WITH_TIMEOUT(fileBytes(QDir(m_launcherDir).filePath(ClientLog)), QByteArray("survived\n"), 30000);
    // The script is seen as a client of its folder until it ends.
    QTRY_VERIFY_WITH_TIMEOUT(!::clientRunningIn(QString::fromLocal8Bit(platform::processListOutput(30000, m_launcherDir))),
                             30000);
#endif
}

void ClientLaunchTest::processListNamesRunningProcesses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("program"); // "binary", "script" or "replaced" (the file replaced while it runs)
    QTest::addColumn<bool>("elsewhere");  // in another folder than the launcher's
    QTest::addColumn<bool>("counts");     // a client of the launcher's folder
    QTest::newRow("the client's name") << ClientName << "binary" << false << true;
    QTest::newRow("the name in lower case") << ClientName.toLower() << "binary" << false << false;
    QTest::newRow("a client in another folder") << ClientName << "binary" << true << false;
    QTest::newRow("a script client") << ClientName << "script" << false << true;
    QTest::newRow("a script client in another folder") << ClientName << "script" << true << false;
    QTest::newRow("a client whose file was replaced") << ClientName << "replaced" << false << true;
}

void ClientLaunchTest::processListNamesRunningProcesses()
{
#ifndef Q_OS_UNIX
    QSKIP("runs a copy of sleep");
#else
    QFETCH(QString, name);
    QFETCH(QString, program);
    QFETCH(bool, elsewhere);
    QFETCH(bool, counts);

    const QString folder = elsewhere ? m_pathDir : m_launcherDir;
    const QString path = QDir(folder).filePath(name);
    QProcess process;
    if (program == QLatin1String("script")) {
        QVERIFY(writeExecutable(path, "#!/bin/sh\nwhile :; do sleep 0.1; done\n"));
        process.start(path, QStringList());
    } else {
        const QString sleepBin = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        QVERIFY(!sleepBin.isEmpty());
        QVERIFY(QFile::copy(sleepBin, path));
        process.start(path, {QStringLiteral("600")});
    }
    QVERIFY(process.waitForStarted(30000));
    if (program == QLatin1String("replaced")) {
        // As an update replaces the file of a client that is still running.
        QVERIFY(QFile::remove(path));
        QVERIFY(installDemoClient(folder));
    }

    // Every process of the machine, and those of the launcher's folder.
    const QString everywhere = QString::fromLocal8Bit(platform::processListOutput(30000, QString()));
    const QString here = QString::fromLocal8Bit(platform::processListOutput(30000, m_launcherDir));
    process.kill();
    process.waitForFinished(30000);

    QVERIFY(everywhere.split(QLatin1Char('\n')).contains(name));
    QCOMPARE(::clientRunningIn(here), counts);
    QCOMPARE(here.split(QLatin1Char('\n')).contains(name), !elsewhere);
#endif
}

// A client that has ended but has not been reaped yet is not running.
void ClientLaunchTest::processListLeavesOutEndedProcesses()
{
#ifndef Q_OS_UNIX
    QSKIP("makes a zombie process");
#else
    const QString ender = QDir(m_launcherDir).filePath(ClientName);
    const QString trueBin = QStandardPaths::findExecutable(QStringLiteral("true"));
    QVERIFY(!trueBin.isEmpty());
    QVERIFY(QFile::copy(trueBin, ender));
    const QByteArray program = QFile::encodeName(ender);

    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(program.constData(), program.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    QVERIFY(child > 0);
    // Not reaped yet: the child stays a zombie until waitpid below.
    const QString statPath = QStringLiteral("/proc/%1/stat").arg(child);
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(statPath).contains(") Z "), 30000);
    QVERIFY(fileBytes(statPath).contains("(VUZadeDiz.exe)"));

    const QString listing = QString::fromLocal8Bit(platform::processListOutput(30000, m_launcherDir));
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY(!::clientRunningIn(listing));
#endif
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(AsLauncherVariable))
        return runAsLauncher(argc, argv);
    QCoreApplication app(argc, argv);
    ClientLaunchTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "clientlaunch_test.moc"
