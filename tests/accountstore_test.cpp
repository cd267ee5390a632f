// The account file "./Config/Config.ini": what load() reads, what save() leaves on disk,
// and that a save never destroys the previous file.
#include <QtTest>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "state/AccountStore.h"

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(QList<AccountInfo>)

namespace {

const QString ConfigFile = QStringLiteral("Config/Config.ini");

using IniSections = QMap<QString, QMap<QString, QString>>;

// A plain reading of the INI text: section -> key -> value exactly as written.
IniSections parseIni(const QByteArray &text)
{
    IniSections sections;
    QString section;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            sections[section];
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            sections[section][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return sections;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeConfig(const QByteArray &text)
{
    if (!QDir().mkpath(QStringLiteral("Config")))
        return false;
    QFile f(ConfigFile);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Reads a saved value through a settings object of its own on a copy of the file, so that
// nothing cached by the store can stand in for what is really on disk.
QVariant valueOnDisk(const QString &key)
{
    static int copies = 0;
    const QString copy = QStringLiteral("on-disk-%1.ini").arg(++copies);
    if (!QFile::copy(ConfigFile, copy))
        return QVariant();
    return QSettings(copy, QSettings::IniFormat).value(key);
}

AccountInfo account(qint32 id, const QString &name, const QString &password, qint32 head,
                    const QDateTime &lastLogin, bool autoLogin, bool savePass)
{
    AccountInfo a;
    a.userId = id;
    a.UserName = name;
    a.Password = password;
    a.userHeadId = head;
    a.LastLogin = lastLogin;
    a.AutoLogin = autoLogin;
    a.SavePass = savePass;
    return a;
}

QString describe(const AccountInfo &a)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(a.userId)
        .arg(a.UserName, a.Password)
        .arg(a.userHeadId)
        .arg(a.LastLogin.toString(Qt::ISODateWithMs))
        .arg(a.AutoLogin)
        .arg(a.SavePass);
}

QStringList describe(const QList<AccountInfo> &list)
{
    QStringList out;
    for (const AccountInfo &a : list)
        out << describe(a);
    return out;
}

#ifdef Q_OS_UNIX
mode_t fileMode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}
#endif

const QDateTime May6 = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123));
const QDateTime Dec31 = QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 999));

}  // namespace

class AccountStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultApiPathBeforeLoad();
    void load_data();
    void load();
    void roundTrip_data();
    void roundTrip();
    void saveCarriesLoginIntoEntries_data();
    void saveCarriesLoginIntoEntries();
    void fileIsOwnerOnly_data();
    void fileIsOwnerOnly();
    void saveReplacesTheFileWhole();
    void saveMovesFileTimeOn();
    void failedSaveKeepsPreviousFile_data();
    void failedSaveKeepsPreviousFile();

private:
    QString m_startDir;
    QScopedPointer<QTemporaryDir> m_dir;
};

void AccountStoreTest::init()
{
    m_startDir = QDir::currentPath();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void AccountStoreTest::cleanup()
{
    QDir::setCurrent(m_startDir);
    m_dir.reset();
}

void AccountStoreTest::defaultApiPathBeforeLoad()
{
    AccountStore store;
    QCOMPARE(store.apiPath, QStringLiteral("http://127.0.0.1:8088"));
    QCOMPARE(store.configPath, QStringLiteral("./Config/Config.ini"));
    QCOMPARE(store.current.userId, 0);
    QVERIFY(store.entries.isEmpty());
    QVERIFY(!QFile::exists(ConfigFile));  // construction reads and writes nothing
}

void AccountStoreTest::load_data()
{
    QTest::addColumn<QByteArray>("file");  // empty: no file at all
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("currentId");
    QTest::addColumn<QString>("currentName");
    QTest::addColumn<QString>("apiPath");

    QTest::newRow("missing file") << QByteArray() << QStringList() << 0 << QString() << QString();
    QTest::newRow("last login names the second of two")
        << QByteArray("[LastLogined]\nLastLogin=1002\n"
                      "[Logned]\nUserInfo\\1\\userId=1001\nUserInfo\\1\\UserName=alice\n"
                      "UserInfo\\2\\userId=1002\nUserInfo\\2\\UserName=bob\nUserInfo\\size=2\n"
                      "[APISet]\nAPIPath=http://127.0.0.1:9000\n")
        << QStringList{"1001", "1002"} << 1002 << QStringLiteral("bob") << QStringLiteral("http://127.0.0.1:9000");
    QTest::newRow("duplicate ids: the later entry wins")
        << QByteArray("[LastLogined]\nLastLogin=7\n"
                      "[Logned]\nUserInfo\\1\\userId=7\nUserInfo\\1\\UserName=first\n"
                      "UserInfo\\2\\userId=8\nUserInfo\\2\\UserName=other\n"
                      "UserInfo\\3\\userId=7\nUserInfo\\3\\UserName=second\nUserInfo\\size=3\n")
        << QStringList{"7", "8", "7"} << 7 << QStringLiteral("second") << QString();
    QTest::newRow("last-login id in no entry")
        << QByteArray("[LastLogined]\nLastLogin=99\n"
                      "[Logned]\nUserInfo\\1\\userId=1001\nUserInfo\\1\\UserName=alice\nUserInfo\\size=1\n")
        << QStringList{"1001"} << 99 << QString() << QString();
    QTest::newRow("APIPath present but empty")
        << QByteArray("[LastLogined]\nLastLogin=0\n[Logned]\nUserInfo\\size=0\n[APISet]\nAPIPath=\n")
        << QStringList() << 0 << QString() << QString();
    QTest::newRow("non-numeric ids read as 0")
        << QByteArray("[LastLogined]\nLastLogin=abc\n"
                      "[Logned]\nUserInfo\\1\\userId=x1\nUserInfo\\1\\UserName=zero\nUserInfo\\size=1\n")
        << QStringList{"0"} << 0 << QStringLiteral("zero") << QString();
    QTest::newRow("elements beyond the size key are not read")
        << QByteArray("[Logned]\nUserInfo\\1\\userId=5\nUserInfo\\2\\userId=6\nUserInfo\\size=1\n")
        << QStringList{"5"} << 0 << QString() << QString();
}

void AccountStoreTest::load()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, ids);
    QFETCH(int, currentId);
    QFETCH(QString, currentName);
    QFETCH(QString, apiPath);

    if (!file.isEmpty())
        QVERIFY(writeConfig(file));
    AccountStore store;
    store.load();

    QStringList loadedIds;
    for (const AccountInfo &a : store.entries)
        loadedIds << QString::number(a.userId);
    QCOMPARE(loadedIds, ids);
    QCOMPARE(store.current.userId, currentId);
    QCOMPARE(store.current.UserName, currentName);
    QCOMPARE(store.apiPath, apiPath);
    if (currentName.isEmpty()) {
        // No matching entry: nothing but the id was taken over.
        QVERIFY(store.current.Password.isEmpty());
        QVERIFY(!store.current.AutoLogin);
        QVERIFY(!store.current.LastLogin.isValid());
    }
    if (file.isEmpty())
        QVERIFY(!QFile::exists(ConfigFile));  // loading creates nothing
}

void AccountStoreTest::roundTrip_data()
{
    QTest::addColumn<QList<AccountInfo>>("entries");
    QTest::addColumn<int>("currentId");
    QTest::addColumn<QString>("apiPath");

    QTest::newRow("no entries, empty API path") << QList<AccountInfo>() << 0 << QString();
    QTest::newRow("several entries")
        << QList<AccountInfo>{account(1001, "alice", "secret", 3, May6, true, true),
                              account(1002, "bob", QString(), 0, QDateTime(), false, false),
                              account(-5, "negative", "x", -1, Dec31, false, true)}
        << 1002 << QStringLiteral("http://127.0.0.1:9000");
    // Same login fields: the current one's are carried into both (see the next test).
    QTest::newRow("duplicate ids keep their order")
        << QList<AccountInfo>{account(7, "first", "a", 1, May6, false, true),
                              account(7, "second", "a", 2, May6, false, true)}
        << 7 << QString();
    QTest::newRow("password with equals signs")
        << QList<AccountInfo>{account(1, "eq", "a=b==c=", 0, May6, true, true)} << 1 << QString();
    QTest::newRow("password with semicolons and hash")
        << QList<AccountInfo>{account(1, "semi", ";pw;#not a comment", 0, May6, true, true)} << 1 << QString();
    QTest::newRow("password with leading and trailing blanks")
        << QList<AccountInfo>{account(1, "blank", "  padded pw \t", 0, May6, true, true)} << 1 << QString();
    QTest::newRow("Chinese letters")
        << QList<AccountInfo>{account(1, QStringLiteral("璐摩用户"), QStringLiteral("密码=璐摩"), 0, May6, true, true)}
        << 1 << QStringLiteral("http://127.0.0.1:8088/接口");
    QTest::newRow("quotes, backslashes, commas and an at sign")
        << QList<AccountInfo>{account(1, "q", "@\"pw\"\\x,y", 0, May6, false, true)} << 1 << QString();
    QTest::newRow("last-login id in no entry")
        << QList<AccountInfo>{account(1001, "alice", "pw", 0, May6, false, false)} << 4242 << QString();
}

void AccountStoreTest::roundTrip()
{
    QFETCH(QList<AccountInfo>, entries);
    QFETCH(int, currentId);
    QFETCH(QString, apiPath);

    {
        AccountStore store;
        store.entries = entries;
        store.apiPath = apiPath;
        // As after a login of an account: current is a copy of its entry (or only the id).
        store.current = AccountInfo();
        store.current.userId = currentId;
        for (const AccountInfo &a : entries) {
            if (a.userId == currentId)
                store.current = a;
        }
        QVERIFY(store.save());
    }

    // Only the file itself is left behind: no scratch or lock files.
    QCOMPARE(QDir(QStringLiteral("Config")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("Config.ini")});

    // The text on disk has the groups and keys in the settings class's form.
    const IniSections ini = parseIni(fileBytes(ConfigFile));
    QCOMPARE(ini.value(QStringLiteral("LastLogined")).value(QStringLiteral("LastLogin")), QString::number(currentId));
    QVERIFY(ini.value(QStringLiteral("APISet")).contains(QStringLiteral("APIPath")));
    const QMap<QString, QString> logned = ini.value(QStringLiteral("Logned"));
    QCOMPARE(logned.value(QStringLiteral("UserInfo\\size")), QString::number(entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        const QString prefix = QStringLiteral("UserInfo\\%1\\").arg(i + 1);
        QCOMPARE(logned.value(prefix + "userId"), QString::number(entries.at(i).userId));
        QCOMPARE(logned.value(prefix + "userHeadId"), QString::number(entries.at(i).userHeadId));
        QCOMPARE(logned.value(prefix + "AutoLogin"), QString(entries.at(i).AutoLogin ? "true" : "false"));
        QCOMPARE(logned.value(prefix + "SavePass"), QString(entries.at(i).SavePass ? "true" : "false"));
        QVERIFY2(logned.value(prefix + "LastLogin").startsWith(QLatin1String("@DateTime(")),
                 qPrintable(logned.value(prefix + "LastLogin")));
        QVERIFY(logned.contains(prefix + "UserName"));
        QVERIFY(logned.contains(prefix + "Password"));
        // Read back by an independent reader, the texts are exactly what was stored.
        const QString element = QStringLiteral("Logned/UserInfo/%1/").arg(i + 1);
        QCOMPARE(valueOnDisk(element + "Password").toString(), entries.at(i).Password);
        QCOMPARE(valueOnDisk(element + "UserName").toString(), entries.at(i).UserName);
    }
    QCOMPARE(valueOnDisk(QStringLiteral("APISet/APIPath")).toString(), apiPath);

    // And a new store reads back what was saved.
    AccountStore reread;
    reread.load();
    QCOMPARE(describe(reread.entries), describe(entries));
    QCOMPARE(reread.current.userId, currentId);
    QCOMPARE(reread.apiPath, apiPath);

    // Saving again without changes writes the same groups, keys and values.
    const IniSections before = parseIni(fileBytes(ConfigFile));
    QVERIFY(reread.save());
    QCOMPARE(parseIni(fileBytes(ConfigFile)), before);
}

void AccountStoreTest::saveCarriesLoginIntoEntries_data()
{
    QTest::addColumn<bool>("savePass");
    QTest::addColumn<bool>("autoLogin");
    QTest::addColumn<QString>("password");

    QTest::newRow("remember password and log in automatically") << true << true << QStringLiteral("new=pw;");
    QTest::newRow("forget password") << false << false << QString();
}

void AccountStoreTest::saveCarriesLoginIntoEntries()
{
    QFETCH(bool, savePass);
    QFETCH(bool, autoLogin);
    QFETCH(QString, password);

    {
        AccountStore seed;
        seed.entries = {account(1001, "alice", "old", 3, Dec31, !autoLogin, !savePass),
                        account(1002, "bob", "bobpw", 4, Dec31, false, true),
                        account(1001, "alice again", "older", 5, QDateTime(), !autoLogin, !savePass)};
        seed.current.userId = 1001;
        seed.apiPath = QStringLiteral("http://127.0.0.1:9000");
        QVERIFY(seed.save());
    }

    AccountStore store;
    store.load();
    QCOMPARE(store.current.UserName, QStringLiteral("alice again"));
    // What the dispatcher does on a successful login.
    store.current.AutoLogin = autoLogin;
    store.current.SavePass = savePass;
    store.current.Password = password;
    store.current.LastLogin = May6;
    QVERIFY(store.save());

    AccountStore reread;
    reread.load();
    QCOMPARE(describe(reread.entries),
             describe(QList<AccountInfo>{account(1001, "alice", password, 3, May6, autoLogin, savePass),
                                         account(1002, "bob", "bobpw", 4, Dec31, false, true),
                                         account(1001, "alice again", password, 5, May6, autoLogin, savePass)}));
    QCOMPARE(reread.current.userId, 1001);
    QCOMPARE(valueOnDisk(QStringLiteral("Logned/UserInfo/1/Password")).toString(), password);
    QCOMPARE(valueOnDisk(QStringLiteral("Logned/UserInfo/3/LastLogin")).toDateTime(), May6);
}

void AccountStoreTest::fileIsOwnerOnly_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new file") << false;
    QTest::newRow("existing world-readable file") << true;
}

void AccountStoreTest::fileIsOwnerOnly()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes are a POSIX matter");
#else
    QFETCH(bool, existing);
    if (existing) {
        QVERIFY(writeConfig("[LastLogined]\nLastLogin=1\n"));
        QVERIFY(::chmod("Config/Config.ini", 0666) == 0);
    }
    // With no umask, anything created with default permissions would be world-readable.
    const mode_t oldMask = ::umask(0);
    AccountStore store;
    store.entries = {account(1, "a", "secret", 0, May6, true, true)};
    const bool saved = store.save();
    ::umask(oldMask);
    QVERIFY(saved);
    QCOMPARE(fileMode(ConfigFile), mode_t(0600));
#endif
}

void AccountStoreTest::saveReplacesTheFileWhole()
{
#ifndef Q_OS_UNIX
    QSKIP("uses a hard link to watch the old file");
#else
    const QByteArray old("[LastLogined]\nLastLogin=1\n[Logned]\nUserInfo\\1\\userId=1\nUserInfo\\size=1\n");
    QVERIFY(writeConfig(old));
    // A second name for the old file: were the file rewritten in place, it would change too.
    QVERIFY(::link("Config/Config.ini", "old-name.ini") == 0);
    const ino_t oldInode = inodeOf(ConfigFile);

    AccountStore store;
    store.load();
    store.entries.append(account(2, "b", "pw", 0, May6, false, true));
    QVERIFY(store.save());

    QCOMPARE(fileBytes(QStringLiteral("old-name.ini")), old);
    QVERIFY(inodeOf(ConfigFile) != oldInode);
    QCOMPARE(parseIni(fileBytes(ConfigFile)).value("Logned").value("UserInfo\\size"), QStringLiteral("2"));
#endif
}

// QSettings takes a file whose size and modification time look unchanged for unchanged,
// and file times can be coarse: a save must leave a later time than the file it replaces.
void AccountStoreTest::saveMovesFileTimeOn()
{
    QVERIFY(writeConfig("[LastLogined]\nLastLogin=1\n[Logned]\nUserInfo\\1\\userId=1\n"
                        "UserInfo\\1\\Password=old\nUserInfo\\size=1\n"));
    const QDateTime future = QDateTime::currentDateTime().addDays(1);
    {
        QFile f(ConfigFile);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(future, QFileDevice::FileModificationTime));
    }

    AccountStore store;
    store.load();
    QCOMPARE(store.current.Password, QStringLiteral("old"));
    store.current.Password = QStringLiteral("new");  // same size
    QVERIFY(store.save());
    QVERIFY(QFileInfo(ConfigFile).lastModified() > future);

    store.entries.clear();
    store.load();
    QCOMPARE(store.entries.value(0).Password, QStringLiteral("new"));
}

void AccountStoreTest::failedSaveKeepsPreviousFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("existing");
    QTest::newRow("write stops midway, file existed") << "size limit" << true;
    QTest::newRow("write stops midway, no file yet") << "size limit" << false;
    QTest::newRow("folder not writable") << "read-only folder" << true;
}

void AccountStoreTest::failedSaveKeepsPreviousFile()
{
#ifndef Q_OS_UNIX
    QSKIP("failures are provoked with POSIX means");
#else
    QFETCH(QString, failure);
    QFETCH(bool, existing);

    const QByteArray old("[LastLogined]\nLastLogin=1\n[Logned]\nUserInfo\\1\\userId=1\nUserInfo\\size=1\n");
    if (existing)
        QVERIFY(writeConfig(old));
    else
        QVERIFY(QDir().mkpath(QStringLiteral("Config")));

    AccountStore store;
    store.load();
    for (int i = 0; i < 20; ++i)
        store.entries.append(account(100 + i, "user", "a long enough password", 0, May6, true, true));

    bool saved = true;
    if (failure == QLatin1String("size limit")) {
        // Any write past 1 KiB fails (EFBIG): lock files and the old content fit, the new
        // content (over 4 KiB) can never be written whole.
        struct rlimit oldLimit {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &oldLimit) == 0);
        struct rlimit small = oldLimit;
        small.rlim_cur = 1024;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        saved = store.save();
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);
    } else {
        if (::geteuid() == 0)
            QSKIP("folder permissions do not bind root");
        QVERIFY(::chmod("Config", 0555) == 0);
        saved = store.save();
        ::chmod("Config", 0755);
    }

    QVERIFY(!saved);
    if (existing)
        QCOMPARE(fileBytes(ConfigFile), old);
    else
        QVERIFY(!QFile::exists(ConfigFile));
    const QStringList left = QDir(QStringLiteral("Config")).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(left, existing ? QStringList{QStringLiteral("Config.ini")} : QStringList());
#endif
}

QTEST_GUILESS_MAIN(AccountStoreTest)
#include "accountstore_test.moc"
