#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class QSettings;

// One remembered account.
struct AccountInfo
{
    qint32 userId = 0;
    QString UserName;
    QString Password;
    qint32 userHeadId = 0;
    QDateTime LastLogin;
    bool AutoLogin = false;
    bool SavePass = false;
};

// Where the account file lives: "./Config/Config.ini" under the current folder.
QString accountFilePath();

// The remembered accounts, the last-login id and the replacement backend base URL,
// kept in "./Config/Config.ini".
class AccountStore
{
public:
    AccountStore();
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    // Reads the file; a missing or unreadable file gives no entries, id 0 and no API path.
    void load();
    // Rewrites the whole file in one atomic step and flushes it to disk. Before writing,
    // what a login assigned to `current` (AutoLogin, SavePass, Password, LastLogin) is
    // carried into every entry with current's userId, so that it is remembered.
    // False when the file could not be written; the previous file is then left intact.
    bool save();

    QString apiPath;
    QList<AccountInfo> entries;
    AccountInfo current;
    QString configPath;
    QSettings *settings;  // the file as last read; load() refreshes it from disk
};
