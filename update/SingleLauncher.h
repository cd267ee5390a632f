#pragma once

// One launcher per install folder. Two launchers for the same folder would download
// into the same file, unpack over the same files, write the record twice and start the
// client twice; so the first one holds a lock file and listens on a local socket, and a
// later one only asks it to come forward and ends.

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class SingleLauncher : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        First,      // this launcher holds the folder and listens for later ones
        Second,     // another launcher holds the folder; it was asked to come forward
        Unguarded,  // no lock could be made where it belongs: run anyway, unguarded
    };

    explicit SingleLauncher(const QString &installFolder, QObject *parent = nullptr);
    ~SingleLauncher() override;

    // Takes the folder, or asks the launcher that holds it to come forward. Once only.
    Claim claim();

    QString lockFilePath() const { return m_lockPath; }
    QString serverName() const { return m_serverName; }

    // What the lock file and the socket are named after: a hash of the canonical install
    // folder and of the user's home folder (the temporary folder and the socket names are
    // shared by all users on some systems, and another user's launcher is no concern).
    static QString keyFor(const QString &installFolder, const QString &userHome);

signals:
    // A later launcher for this folder was started and has ended.
    void comeForwardRequested();

private:
    void listen();
    void onNewConnection();
    void readRequest(QLocalSocket *socket);
    bool askHolderToComeForward(QString *error);

    QString m_folder;
    QString m_key;
    QString m_lockPath;
    QString m_serverName;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};
