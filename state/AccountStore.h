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

// The remembered accounts, the last-login id and the replacement backend base URL,
// kept in "./Config/Config.ini".
class AccountStore
{
public:
    AccountStore();
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    void load();
    void save();

    QString apiPath;
    QList<AccountInfo> entries;
    AccountInfo current;
    QString configPath;
    QSettings *settings;
};
