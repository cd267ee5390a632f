#include "support/Sandbox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#ifndef LAUNCHER_BIN
#error "LAUNCHER_BIN must name the launcher executable"
#endif

DevBackend::~DevBackend() { stop(); }

bool DevBackend::start(const QStringList &args)
{
    m_process.setProgram(QStringLiteral(DEVBACKEND_BIN));
    m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(m_logDir.filePath(QStringLiteral("backend.log")));
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+))"));
    QByteArray out;
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            m_baseUrl = m.captured(1);
            m_port = m.captured(2).toUShort();
            return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    m_error = QStringLiteral("backend did not report its port: ") + QString::fromUtf8(out) + log();
    return false;
}

void DevBackend::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString DevBackend::log() const
{
    return QString::fromUtf8(readFile(m_logDir.filePath(QStringLiteral("backend.log"))));
}

LauncherSandbox::LauncherSandbox(const QString &launcher)
{
    QDir root(m_root.path());
    root.mkpath(QStringLiteral("app"));
    root.mkpath(QStringLiteral("home/Desktop"));
    root.mkpath(QStringLiteral("config"));
    root.mkpath(QStringLiteral("tmp"));
    QFile::copy(launcher, appDir() + QStringLiteral("/VAZodev.exe"));
    // The download module lies beside the launcher, as an installation has it.
    QFile::copy(downloadModule(QFileInfo(launcher).absolutePath()), downloadModule(appDir()));
}

QString LauncherSandbox::downloadModule(const QString &folder)
{
    return folder + QStringLiteral("/vazodev-webdownload.so");
}

QString LauncherSandbox::desktopLink() const
{
    return homeDir() + QStringLiteral("/Desktop/") + QStringLiteral("璐摩ZAVE.lnk");
}

bool LauncherSandbox::installClient()
{
    const QString target = appDir() + QStringLiteral("/VUZadeDiz.exe");
    QFile::remove(target);
    return QFile::copy(QStringLiteral(TEST_CLIENT_BIN), target);
}

bool LauncherSandbox::writeRecord(int appVersion, int packVersions)
{
    QSettings record(recordFile(), QSettings::IniFormat);
    record.setValue(QStringLiteral("LMPath"), appDir());
    record.setValue(QStringLiteral("appVersion"), appVersion);
    for (const char *key : {"emotionVersion", "flowerVersion", "levelVersion", "propVersion", "sealVersion"})
        record.setValue(QLatin1String(key), packVersions);
    record.sync();
    return record.status() == QSettings::NoError;
}

bool LauncherSandbox::writeAccountFile(const QString &iniText)
{
    QDir(appDir()).mkpath(QStringLiteral("Config"));
    QFile f(accountFile());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(iniText.toUtf8()) >= 0;
}

QProcessEnvironment LauncherSandbox::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), homeDir());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_DESKTOP_DIR"), homeDir() + QStringLiteral("/Desktop"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    env.insert(QStringLiteral("TMPDIR"), tempDir());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (const QString &name : m_overrides.keys())
        env.insert(name, m_overrides.value(name));
    return env;
}

void LauncherSandbox::startLauncher(QProcess &process, const QStringList &arguments) const
{
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(appDir());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(appDir() + QStringLiteral("/VAZodev.exe"), arguments);
}

bool LauncherSandbox::runLauncher(int timeoutMs, QByteArray *output, int *exitCode, const QStringList &arguments) const
{
    QProcess process;
    startLauncher(process, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (output)
        *output = process.readAll();
    if (exitCode)
        *exitCode = process.exitCode();
    return finished;
}

RunningClient::~RunningClient() { stop(); }

bool RunningClient::start(const QString &folder)
{
    const QString program = folder + QStringLiteral("/VUZadeDiz.exe");
    const QString installed = folder + QStringLiteral("/.VUZadeDiz.exe.installed");
    const bool hadClient = QFileInfo::exists(program);
    if (hadClient && !QFile::rename(program, installed))
        return false;
    if (!QFile::copy(QStringLiteral("/bin/sleep"), program))
        return false;
    m_process.start(program, {QStringLiteral("300")});
    const bool started = m_process.waitForStarted(10000);
    if (hadClient && !(QFile::remove(program) && QFile::rename(installed, program)))
        return false;
    return started;
}

void RunningClient::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool waitForFile(const QString &path, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (QFileInfo(path).size() > 0)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return QFileInfo(path).size() > 0;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void useThrowAwayHome(const QString &home)
{
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toLocal8Bit());
    qunsetenv("XDG_DESKTOP_DIR");
}
