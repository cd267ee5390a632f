#include "support/NginxServer.h"

#include "support/Sandbox.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::program()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!found.isEmpty())
        return found;
    return QFileInfo(QStringLiteral("/usr/sbin/nginx")).isExecutable() ? QStringLiteral("/usr/sbin/nginx") : QString();
}

bool NginxServer::start(const QString &root, const QString &extraLocations)
{
    if (program().isEmpty()) {
        m_error = QStringLiteral("nginx is not installed (scripts/setup-deps.sh installs nginx-light)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // A port found free may be taken before nginx binds it: a few tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOnce(root, extraLocations))
            return true;
    }
    return false;
}

bool NginxServer::startOnce(const QString &root, const QString &extraLocations)
{
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            m_error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        m_port = probe.serverPort();
    }
    const QString dir = m_dir.path();
    for (const char *sub : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi", "logs"})
        QDir(dir).mkpath(QLatin1String(sub));
    // One process, in the foreground: no user switch (the temporary folders are the
    // test's own), nothing left behind when the test ends it.
    const QString config = QStringLiteral(
        "daemon off;\n"
        "master_process off;\n"
        "worker_processes 1;\n"
        "pid %1/nginx.pid;\n"
        "error_log %1/logs/error.log info;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "    access_log %1/logs/access.log;\n"
        "    client_body_temp_path %1/client_body;\n"
        "    proxy_temp_path %1/proxy;\n"
        "    fastcgi_temp_path %1/fastcgi;\n"
        "    uwsgi_temp_path %1/uwsgi;\n"
        "    scgi_temp_path %1/scgi;\n"
        "    types { application/zip zip; application/json json; }\n"
        "    default_type application/octet-stream;\n"
        "    sendfile on;\n"
        "    server {\n"
        "        listen 127.0.0.1:%2;\n"
        "        root %3;\n"
        "%4\n"
        "    }\n"
        "}\n").arg(dir).arg(m_port).arg(QDir(root).absolutePath(), extraLocations);
    QFile file(dir + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write nginx.conf");
        return false;
    }
    file.close();

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program(), {QStringLiteral("-p"), dir + QLatin1Char('/'), QStringLiteral("-e"),
                                dir + QStringLiteral("/logs/error.log"), QStringLiteral("-c"),
                                dir + QStringLiteral("/nginx.conf")});
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("nginx did not start: ") + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("nginx did not come up on port %1: %2%3")
                  .arg(m_port).arg(QString::fromUtf8(m_process.readAll()), log());
    stop();
    return false;
}

void NginxServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString NginxServer::log() const
{
    return QString::fromUtf8(readFile(m_dir.filePath(QStringLiteral("logs/access.log")))
                             + readFile(m_dir.filePath(QStringLiteral("logs/error.log"))));
}
