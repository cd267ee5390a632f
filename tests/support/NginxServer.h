#pragma once

// Debian's nginx as a plain static web server on 127.0.0.1, the kind of server an
// operator puts the package on: started unprivileged-style in the foreground with a
// configuration, pid file, logs and temporary folders all inside its own temporary
// folder, on a free loopback port.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class NginxServer
{
public:
    ~NginxServer();

    // The nginx program, empty when it is not installed (scripts/setup-deps.sh).
    static QString program();

    // Serves `root` at "/". `extraLocations` is nginx configuration text placed inside
    // the server block (e.g. a location that refuses ranges). False, with the reason in
    // error(), when nginx did not come up.
    bool start(const QString &root, const QString &extraLocations = QString());
    void stop();

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    // What nginx logged: requests with status and bytes sent, then errors.
    QString log() const;

private:
    bool startOnce(const QString &root, const QString &extraLocations);

    QProcess m_process;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_error;
};
