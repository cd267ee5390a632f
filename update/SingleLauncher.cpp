#include "update/SingleLauncher.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include "platform/Foreground.h"

namespace {

const QByteArray ComeForwardRequest = QByteArrayLiteral("come-forward\n");
constexpr int ConnectWaitMs = 1000;
constexpr int WriteWaitMs = 1000;

QString canonicalFolder(const QString &folder)
{
    const QFileInfo info(folder);
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = info.absoluteFilePath();
#ifdef Q_OS_WIN
    // "C:\Games\X" and "c:\games\x" are one folder there.
    path = path.toLower();
#endif
    return path;
}

// The lock lives in the user's temporary folder, not in the install folder: the install
// folder may be read-only for this user (under Program Files, on a share), while the
// temporary folder is the user's own and writable (per user on Windows; on Linux the
// key holds the user's home, so users sharing /tmp never meet). It goes by the folder's
// hash, so launchers of different install folders never meet either.
// Empty when that folder does not exist (Qt gives its canonical path).
QString lockFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString lockPathIn(const QString &folder, const QString &key)
{
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("VAZodev-%1.lock").arg(key));
}

} // namespace

QString SingleLauncher::keyFor(const QString &installFolder, const QString &userHome)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(canonicalFolder(installFolder).toUtf8());
    hash.addData("\n", 1);
    hash.addData(canonicalFolder(userHome).toUtf8());
    // 16 hexadecimal digits tell folders apart and keep the socket path short: Unix
    // allows 107 bytes for it, temporary folder included.
    return QString::fromLatin1(hash.result().toHex().left(16));
}

SingleLauncher::SingleLauncher(const QString &installFolder, QObject *parent)
    : QObject(parent)
    , m_folder(installFolder)
    , m_key(keyFor(installFolder, QDir::homePath()))
    , m_lockPath(lockPathIn(lockFolder(), m_key))
    , m_serverName(QStringLiteral("VAZodev-%1").arg(m_key))
    , m_lock(m_lockPath)
{
    // A launcher holds its lock for as long as a download takes, so age says nothing.
    // A lock left by a launcher that crashed or was killed names a process that no longer
    // runs on this machine: QLockFile sees that and takes the lock over at once. A live
    // owner's lock cannot be taken over whatever its age (it holds the file open, and
    // locked on Unix).
    m_lock.setStaleLockTime(0);
}

SingleLauncher::~SingleLauncher() = default;  // the lock file goes with m_lock, the socket with m_server

SingleLauncher::Claim SingleLauncher::claim()
{
    if (!m_lockPath.isEmpty() && m_lock.tryLock(0)) {
        listen();
        return Claim::First;
    }
    if (m_lockPath.isEmpty() || m_lock.error() != QLockFile::LockFailedError) {
        // Never lock the player out because the temporary folder is missing or unusable.
        qDebug().noquote() << "Install folder lock not made:"
                           << (m_lockPath.isEmpty() ? QStringLiteral("no temporary folder") : m_lockPath)
                           << "- the launcher runs unguarded";
        return Claim::Unguarded;
    }

    // The holder is asked to raise its window; on Windows it may only if this launcher,
    // which the player has just started, lets it.
    qint64 holder = 0;
    QString host, program;
    if (m_lock.getLockInfo(&holder, &host, &program) && holder > 0)
        platform::allowToComeForward(holder);
    QString error;
    if (askHolderToComeForward(&error)) {
        qDebug().noquote() << "Another launcher holds this install folder:" << m_folder
                           << "- asked it to come forward; this one ends";
    } else {
        // Either it took the folder a moment ago and does not listen yet (its window is
        // still hidden then: nothing to bring forward), or it could not listen at all.
        // The folder is held all the same.
        qDebug().noquote() << "Another launcher holds this install folder:" << m_folder
                           << "- not reached (" + error + "); this one ends";
    }
    return Claim::Second;
}

void SingleLauncher::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleLauncher::onNewConnection);
    // The lock is ours, so a socket of that name is a leftover of a launcher that was killed.
    QLocalServer::removeServer(m_serverName);
    // Should it fail, later launchers still end (the lock is held); they only cannot
    // bring this one's window forward.
    if (!m_server->listen(m_serverName))
        qDebug().noquote() << "Not listening for other launchers:" << m_server->errorString();
}

void SingleLauncher::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readRequest(socket);  // the request may have come with the connection
    }
}

void SingleLauncher::readRequest(QLocalSocket *socket)
{
    while (socket->canReadLine()) {
        if (socket->readLine() == ComeForwardRequest)
            emit comeForwardRequested();
    }
}

bool SingleLauncher::askHolderToComeForward(QString *error)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(ConnectWaitMs)) {
        *error = socket.errorString();
        return false;
    }
    socket.write(ComeForwardRequest);
    const bool written = socket.waitForBytesWritten(WriteWaitMs) || socket.bytesToWrite() == 0;
    if (!written)
        *error = socket.errorString();
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(WriteWaitMs);
    return written;
}
