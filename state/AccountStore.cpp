#include "state/AccountStore.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryFile>
#include <QVariant>

#include "platform/FileReplace.h"

namespace {

const QString LastLoginGroup = QStringLiteral("LastLogined");
const QString AccountsGroup = QStringLiteral("Logned");
const QString AccountsArray = QStringLiteral("UserInfo");
const QString ApiGroup = QStringLiteral("APISet");

void writeAccounts(QSettings &out, const AccountStore &store)
{
    out.beginGroup(LastLoginGroup);
    out.setValue(QStringLiteral("LastLogin"), store.current.userId);
    out.endGroup();

    out.beginGroup(AccountsGroup);
    out.beginWriteArray(AccountsArray, store.entries.size());
    for (int i = 0; i < store.entries.size(); ++i) {
        const AccountInfo &account = store.entries.at(i);
        out.setArrayIndex(i);
        out.setValue(QStringLiteral("userId"), account.userId);
        out.setValue(QStringLiteral("UserName"), account.UserName);
        out.setValue(QStringLiteral("Password"), account.Password);
        out.setValue(QStringLiteral("userHeadId"), account.userHeadId);
        out.setValue(QStringLiteral("AutoLogin"), account.AutoLogin);
        out.setValue(QStringLiteral("SavePass"), account.SavePass);
        out.setValue(QStringLiteral("LastLogin"), account.LastLogin);
    }
    out.endArray();
    out.endGroup();

    // Written even when empty, so that the file always shows where the URL goes.
    out.beginGroup(ApiGroup);
    out.setValue(QStringLiteral("APIPath"), store.apiPath);
    out.endGroup();
}

// Everything a settings object holds, by full key.
QVariantMap allValues(const QSettings &settings)
{
    QVariantMap values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

bool sameValues(const QVariantMap &written, const QVariantMap &read)
{
    if (written.keys() != read.keys())
        return false;
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        QVariant value = read.value(it.key());  // INI gives text; compare in the written type
        if (!value.convert(it.value().userType()) || value != it.value())
            return false;
    }
    return true;
}

// QSettings trusts a cached file whose size and modification time (in ms) look unchanged,
// and file times are coarse; so the new file must not carry the old file's time.
void moveTimeOn(const QString &newFile, const QString &oldFile)
{
    const QFileInfo old(oldFile);
    if (!old.exists())
        return;
    QFile file(newFile);
    if (file.open(QIODevice::ReadWrite)
        && file.fileTime(QFileDevice::FileModificationTime) <= old.lastModified()) {
        file.setFileTime(old.lastModified().addMSecs(1), QFileDevice::FileModificationTime);
    }
}

// Writes the file whole and owner-only, then moves it over the old one in one step.
// The new content is checked as it lies on disk before it replaces anything: Qt 5.15
// renames a short-written file (disk full) into place and still reports success.
bool writeFile(const QString &path, const AccountStore &store)
{
    // A temporary file is created owner-only, and QSettings keeps the permissions of the
    // file it rewrites: the passwords are never readable by others, not even briefly.
    QTemporaryFile scratch(path + QStringLiteral(".XXXXXX"));
    if (!scratch.open())
        return false;
    scratch.close();

    QVariantMap written;
    {
        QSettings out(scratch.fileName(), QSettings::IniFormat);
        writeAccounts(out, store);
        out.sync();
        if (out.status() != QSettings::NoError)
            return false;
        written = allValues(out);
    }

    // Under a name QSettings has never seen, so that it parses the file, not its cache.
    const QString checked = scratch.fileName() + QStringLiteral("-checked");
    if (!QFile::rename(scratch.fileName(), checked))
        return false;
    scratch.setAutoRemove(false);
    auto removeChecked = qScopeGuard([&checked] { QFile::remove(checked); });
    {
        const QSettings in(checked, QSettings::IniFormat);
        if (in.status() != QSettings::NoError || !sameValues(written, allValues(in)))
            return false;
    }

    moveTimeOn(checked, path);
    if (!platform::replaceFile(checked, path))
        return false;
    removeChecked.dismiss();
    return true;
}

}  // namespace

QString accountFilePath()
{
    return QStringLiteral("./Config/Config.ini");
}

AccountStore::AccountStore()
    : apiPath(QStringLiteral("http://127.0.0.1:8088")),
      configPath(accountFilePath()),
      settings(new QSettings(configPath, QSettings::IniFormat))
{
}

AccountStore::~AccountStore()
{
    delete settings;
}

void AccountStore::load()
{
    settings->sync();  // the file as it is on disk now
    entries.clear();

    settings->beginGroup(LastLoginGroup);
    current.userId = settings->value(QStringLiteral("LastLogin")).toInt();
    settings->endGroup();

    settings->beginGroup(AccountsGroup);
    const int count = settings->beginReadArray(AccountsArray);
    for (int i = 0; i < count; ++i) {
        settings->setArrayIndex(i);
        AccountInfo account;
        account.userId = settings->value(QStringLiteral("userId")).toInt();
        account.UserName = settings->value(QStringLiteral("UserName")).toString();
        account.LastLogin = settings->value(QStringLiteral("LastLogin")).toDateTime();
        account.Password = settings->value(QStringLiteral("Password")).toString();
        account.userHeadId = settings->value(QStringLiteral("userHeadId")).toInt();
        account.AutoLogin = settings->value(QStringLiteral("AutoLogin")).toBool();
        account.SavePass = settings->value(QStringLiteral("SavePass")).toBool();
        entries.append(account);
        if (account.userId == current.userId)
            current = account;  // with duplicates, the last one wins
    }
    settings->endArray();
    settings->endGroup();

    apiPath = settings->value(ApiGroup + QStringLiteral("/APIPath")).toString();
}

bool AccountStore::save()
{
    // A login sets these on `current`, a copy; without this they would never be remembered.
    for (AccountInfo &account : entries) {
        if (account.userId == current.userId) {
            account.AutoLogin = current.AutoLogin;
            account.SavePass = current.SavePass;
            account.Password = current.Password;
            account.LastLogin = current.LastLogin;
        }
    }

    const QString path = settings->fileName();  // absolute, fixed when the store was made
    bool saved = QDir().mkpath(QFileInfo(path).absolutePath());
    if (saved)
        saved = writeFile(path, *this);
    if (!saved)
        qDebug() << "Account file not saved:" << path;
    return saved;
}
