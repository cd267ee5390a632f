#pragma once

// End-to-end fixtures: the real development backend as a separate process, and a
// launcher install folder in a temporary place with its own HOME and config folder.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The development backend on 127.0.0.1, on a free port.
class DevBackend
{
public:
    ~DevBackend();
    // Starts it with the given extra arguments; false (with the reason in error()) on failure.
    bool start(const QStringList &args);
    void stop();
    QString baseUrl() const { return m_baseUrl; }  // "http://127.0.0.1:PORT"
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    QString log() const;                          // what it wrote to stderr so far

private:
    QProcess m_process;
    QTemporaryDir m_logDir;  // the backend's stderr goes to a file: it is complete whenever read
    QString m_baseUrl;
    quint16 m_port = 0;
    QString m_error;
};

// A temporary launcher installation: <root>/app holds VAZodev.exe (and optionally the
// client), <root>/home is HOME, <root>/config is XDG_CONFIG_HOME, <root>/tmp is TMPDIR
// (where the launcher keeps its install-folder lock and socket).
class LauncherSandbox
{
public:
    // `launcher`: the executable copied in as VAZodev.exe (another build of it, e.g. one
    // with an update key built in).
    explicit LauncherSandbox(const QString &launcher = QStringLiteral(LAUNCHER_BIN));
    bool isValid() const { return m_root.isValid(); }

    QString root() const { return m_root.path(); }
    QString appDir() const { return m_root.path() + QStringLiteral("/app"); }
    QString homeDir() const { return m_root.path() + QStringLiteral("/home"); }
    QString configHome() const { return m_root.path() + QStringLiteral("/config"); }
    QString tempDir() const { return m_root.path() + QStringLiteral("/tmp"); }
    QString recordFile() const { return configHome() + QStringLiteral("/LumoraZave.conf"); }
    QString accountFile() const { return appDir() + QStringLiteral("/Config/Config.ini"); }
    QString logFile() const { return appDir() + QStringLiteral("/Config/launcher.log"); }
    QString clientLog() const { return appDir() + QStringLiteral("/client-started.log"); }
    QString desktopLink() const;
    // The download module's file in a folder (the sandbox's copy: downloadModule(appDir())).
    static QString downloadModule(const QString &folder);

    // Copies the demo client "VUZadeDiz.exe" into the launcher's folder.
    bool installClient();
    // Writes the install record as an earlier installation would have.
    bool writeRecord(int appVersion, int packVersions = 0);
    // Writes Config/Config.ini (raw INI text).
    bool writeAccountFile(const QString &iniText);

    QProcessEnvironment environment() const;
    // Replaces one variable of environment() for every later start.
    void setEnvironmentValue(const QString &name, const QString &value) { m_overrides.insert(name, value); }
    // Starts the launcher from its own folder.
    void startLauncher(QProcess &process, const QStringList &arguments = {}) const;
    // Runs the launcher until it exits (false when it is still running after timeoutMs).
    bool runLauncher(int timeoutMs, QByteArray *output = nullptr, int *exitCode = nullptr,
                     const QStringList &arguments = {}) const;

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_overrides;
};

// A process whose executable is "VUZadeDiz.exe" in an install folder (a copy of sleep),
// as the running-client check sees a client that the player left open. The check only
// counts clients of the launcher's own folder, so tests running side by side do not
// see each other's.
class RunningClient
{
public:
    ~RunningClient();
    // Starts it from `folder`. A client already installed there is put back once the
    // stand-in runs (a running program's file may be replaced), so that a client the
    // launcher starts is still the installed one.
    bool start(const QString &folder);
    void stop();

private:
    QProcess m_process;
};

// Points HOME and the XDG folders (config, data, cache) of this process into `home`, so
// that the install record, the desktop and the web engine's profile stay inside it.
void useThrowAwayHome(const QString &home);

// Waits until a file exists and is non-empty (polling, event loop kept alive).
bool waitForFile(const QString &path, int timeoutMs);
QByteArray readFile(const QString &path);
