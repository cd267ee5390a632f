// The install record in its per-user store: what a read yields for what is stored, and
// what a write leaves on disk. On POSIX the store is $XDG_CONFIG_HOME/LumoraZave.conf.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <climits>
#include <memory>

#include "platform/InstallRecordStore.h"
#include "state/InstallRecord.h"


namespace {

// Returns an empty array when the file cannot be opened, so a record that was never written reads
// as empty text and yields no keys at all.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Top-level INI keys as written: key -> raw value.
QMap<QString, QString> generalSection(const QByteArray &text)
{
    // Keys are gathered only from lines that follow a "[General]" header and come before any other
    // header, because Qt's settings files put top-level keys under that section; lines above the
    // first header are ignored.
    QMap<QString, QString> keys;
    bool inGeneral = false;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGeneral = line == QLatin1String("[General]");
            continue;
        }
        // The condition eq > 0 skips lines without '=' and lines with an empty key. For
        // "appVersion=5" it stores key "appVersion" with the raw value "5"; a repeated key keeps
        // its last value.
        const int eq = line.indexOf(QLatin1Char('='));
        if (inGeneral && eq > 0)
            keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

// The install path defaults to an empty string, so rows that only care about the six numbers can
// leave it out.
VersionInfo versions(int app, int emotion, int flower, int level, int prop, int seal, const QString &path = QString())
{
    VersionInfo v;
    v.appVersion = app;
    v.emotionVersion = emotion;
    v.flowerVersion = flower;
    v.levelVersion = level;
    v.propVersion = prop;
    v.sealVersion = seal;
    v.installPath = path;
    return v;
}

// The order here (app, emotion, flower, level, prop, seal) must match the expected lists in
// read_data. The install path is left out so that it can be checked on its own.
QList<int> sixVersions(const VersionInfo &v)
{
    return {v.appVersion, v.emotionVersion, v.flowerVersion, v.levelVersion, v.propVersion, v.sealVersion};
}

}  // namespace

class InstallRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void recordLivesInTheUserConfigFolder();
    void read_data();
    void read();
    void write_data();
    void write();
    void writeReportsAStoreThatCannotBeWritten();

private:
    QString recordPath() const { return m_config.path() + QStringLiteral("/LumoraZave.conf"); }
    bool putRecordText(const QByteArray &text);

    // One temporary folder serves the whole test case as XDG_CONFIG_HOME. It is deleted together
    // with the test object.
    QTemporaryDir m_config;
};

void InstallRecordTest::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Must happen before the first QSettings in user scope fixes its paths.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void InstallRecordTest::init()
{
    // Runs before every row so that no record left by an earlier row is read or replaced. Removing
    // a file that is not there simply returns false.
    QFile::remove(recordPath());
}

bool InstallRecordTest::putRecordText(const QByteArray &text)
{
    QFile f(recordPath());
    // A failed open, a short write or a failed flush all return false, and every caller wraps this
    // in QVERIFY.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size() || !f.flush())
        return false;
    // A time of its own for every fixture, so that no cached reading of an earlier one
    // (same size, same coarse time) can stand in for it.
    static int fixture = 0;
    // The first fixture is stamped 2020-01-01 00:00:01, the second 00:00:02, and so on.
    return f.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(++fixture),
                         QFileDevice::FileModificationTime);
}

void InstallRecordTest::recordLivesInTheUserConfigFolder()
{
#ifdef Q_OS_WIN
    QSKIP("the record is a registry key on Windows");
#else
    // The expected path only holds because initTestCase set XDG_CONFIG_HOME before any user-scope
    // QSettings existed.
    const std::unique_ptr<QSettings> record = platform::openInstallRecord();
    QCOMPARE(record->fileName(), recordPath());
    QCOMPARE(record->format(), QSettings::NativeFormat);
    QVERIFY(!QFile::exists(recordPath()));  // opening creates nothing
#endif
}

void InstallRecordTest::read_data()
{
    QTest::addColumn<QByteArray>("record");  // empty: no record at all
    QTest::addColumn<QList<int>>("expected");

    // Every field comes back 0 here although it started at -1, so a missing key resets its field
    // rather than leaving it untouched.
    QTest::newRow("no record") << QByteArray() << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("all seven values")
        << QByteArray("[General]\nLMPath=/somewhere/else\nappVersion=5\nemotionVersion=1\nflowerVersion=2\n"
                      "levelVersion=3\npropVersion=4\nsealVersion=6\n")
        << QList<int>{5, 1, 2, 3, 4, 6};
    QTest::newRow("only the client version")
        << QByteArray("[General]\nappVersion=7\n") << QList<int>{7, 0, 0, 0, 0, 0};
    QTest::newRow("digits in quotes") << QByteArray("[General]\nappVersion=\"12\"\n") << QList<int>{12, 0, 0, 0, 0, 0};
    QTest::newRow("negative number") << QByteArray("[General]\nappVersion=-3\n") << QList<int>{-3, 0, 0, 0, 0, 0};
    QTest::newRow("largest 32-bit number")
        << QByteArray("[General]\nappVersion=2147483647\n") << QList<int>{INT_MAX, 0, 0, 0, 0, 0};
    // 2147483648 is INT_MAX + 1. It reads as 0 rather than wrapping to a negative number.
    QTest::newRow("beyond 32 bits") << QByteArray("[General]\nappVersion=2147483648\n") << QList<int>{0, 0, 0, 0, 0, 0};
    // The bad app value falls back to 0 while sealVersion still reads 9, so one bad key does not
    // spoil the others.
    QTest::newRow("letters") << QByteArray("[General]\nappVersion=abc\nsealVersion=9\n") << QList<int>{0, 0, 0, 0, 0, 9};
    // A number must take up the whole value. A leading run of digits such as "12" is not enough.
    QTest::newRow("digits then letters") << QByteArray("[General]\nappVersion=12abc\n") << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("fraction") << QByteArray("[General]\nappVersion=1.5\n") << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("empty value") << QByteArray("[General]\nappVersion=\n") << QList<int>{0, 0, 0, 0, 0, 0};
    QTest::newRow("values in a sub-key do not count")
        << QByteArray("[Other]\nappVersion=5\n") << QList<int>{0, 0, 0, 0, 0, 0};
}

void InstallRecordTest::read()
{
    QFETCH(QByteArray, record);
    QFETCH(QList<int>, expected);

    if (!record.isEmpty())
        QVERIFY(putRecordText(record));
    // Starting every field at -1 makes a field that was never assigned differ from one that was
    // set to 0.
    VersionInfo installed = versions(-1, -1, -1, -1, -1, -1, QStringLiteral("/launcher/folder"));
    {
        const std::unique_ptr<QSettings> store = platform::openInstallRecord();
        readInstallRecord(*store, installed);
    }
    QCOMPARE(sixVersions(installed), expected);
    // The install folder is the launcher's own, whatever the record says.
    QCOMPARE(installed.installPath, QStringLiteral("/launcher/folder"));
    if (record.isEmpty())
        QVERIFY(!QFile::exists(recordPath()));  // reading creates nothing
}

void InstallRecordTest::write_data()
{
    QTest::addColumn<QByteArray>("before");  // empty: no record yet
    QTest::addColumn<VersionInfo>("installed");

    QTest::newRow("first installation")
        << QByteArray() << versions(5, 1, 2, 3, 4, 6, QStringLiteral("/opt/lumora"));
    // After the write there are exactly the seven expected keys, with the new values, whatever the
    // old record held.
    QTest::newRow("replaces a record that names another folder")
        << QByteArray("[General]\nLMPath=C:/Other/Place\nappVersion=4\n")
        << versions(5, 5, 5, 5, 5, 5, QStringLiteral("/opt/lumora"));
    QTest::newRow("folder with blanks and Chinese letters")
        << QByteArray() << versions(1, 0, 0, 0, 0, 0, QStringLiteral("/home/用户/璐摩 ZAVE"));
    // INT_MIN has to appear on disk as "-2147483648", the text QString::number gives it.
    QTest::newRow("32-bit extremes")
        << QByteArray() << versions(INT_MAX, INT_MIN, 0, -1, 1, 2, QStringLiteral("/x"));
}

void InstallRecordTest::write()
{
    QFETCH(QByteArray, before);
    QFETCH(VersionInfo, installed);

    if (!before.isEmpty())
        QVERIFY(putRecordText(before));
    {
        const std::unique_ptr<QSettings> store = platform::openInstallRecord();
        QVERIFY(writeInstallRecord(*store, installed));
        // On disk already, before the settings object goes away.
        const QMap<QString, QString> onDisk = generalSection(fileBytes(recordPath()));
        // QMap keys come out sorted by UTF-16 code unit, so "LMPath" comes first: uppercase 'L'
        // sorts before the lowercase 'a' of "appVersion".
        QCOMPARE(onDisk.keys(), (QStringList{"LMPath", "appVersion", "emotionVersion", "flowerVersion",
                                             "levelVersion", "propVersion", "sealVersion"}));
        QCOMPARE(onDisk.value("appVersion"), QString::number(installed.appVersion));
        QCOMPARE(onDisk.value("emotionVersion"), QString::number(installed.emotionVersion));
        QCOMPARE(onDisk.value("flowerVersion"), QString::number(installed.flowerVersion));
        QCOMPARE(onDisk.value("levelVersion"), QString::number(installed.levelVersion));
        QCOMPARE(onDisk.value("propVersion"), QString::number(installed.propVersion));
        QCOMPARE(onDisk.value("sealVersion"), QString::number(installed.sealVersion));
    }

    // An independent reader of a copy sees the folder text exactly.
    const QString copy = m_config.path() + QStringLiteral("/copy-%1.conf").arg(QTest::currentDataTag());
    QVERIFY(QFile::copy(recordPath(), copy));
    QCOMPARE(QSettings(copy, QSettings::IniFormat).value("LMPath").toString(), installed.installPath);

    // Reading into a fresh VersionInfo shows that the six written numbers come back unchanged
    // through the same store.
    VersionInfo reread;
    const std::unique_ptr<QSettings> store = platform::openInstallRecord();
    readInstallRecord(*store, reread);
    QCOMPARE(sixVersions(reread), sixVersions(installed));
}

void InstallRecordTest::writeReportsAStoreThatCannotBeWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A plain file where the store's folder would have to be.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The file's parent path is a regular file, so no folder can be made for it and the write has
    // nowhere to go. A plain IniFormat QSettings is used here in place of the per-user store.
    QSettings store(dir.filePath(QStringLiteral("not-a-folder/LumoraZave.conf")), QSettings::IniFormat);
    // writeInstallRecord must report the failure by returning false.
    QVERIFY(!writeInstallRecord(store, versions(5, 1, 1, 1, 1, 1, QStringLiteral("/x"))));
}

// This runs the tests under a QCoreApplication with no GUI. The moc include below is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(InstallRecordTest)
#include "installrecord_test.moc"
