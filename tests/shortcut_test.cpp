// The desktop shortcut: its target text and its placing over whatever stands on the
// desktop already, in a temporary home folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "platform/Shortcut.h"
#include "update/DesktopShortcut.h"

class ShortcutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void target_data();
    void target();
    void cleanWindowsPath_data();
    void cleanWindowsPath();
    void linkPathOnTheDesktop();
    void placing_data();
    void placing();

private:
    QTemporaryDir home;
};

void ShortcutTest::initTestCase()
{
    QVERIFY(home.isValid());
    // A fresh home: no Desktop folder, no user-dirs file.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
}

void ShortcutTest::target_data()
{
    QTest::addColumn<QString>("installPath");
    QTest::addColumn<QString>("target");
#ifdef Q_OS_WIN
    QTest::newRow("forward slashes become backslashes") << "C:/Games/Lumora" << "C:\\Games\\Lumora\\VAZodev.exe";
    QTest::newRow("native path kept") << "D:\\游戏" << "D:\\游戏\\VAZodev.exe";
#else
    QTest::newRow("plain folder") << "/opt/lumora" << "/opt/lumora/VAZodev.exe";
    QTest::newRow("trailing slash") << "/opt/lumora/" << "/opt/lumora/VAZodev.exe";
    QTest::newRow("Chinese folder") << "/home/玩家/游戏" << "/home/玩家/游戏/VAZodev.exe";
    QTest::newRow("backslash is a name character here") << "/tmp/a\\b" << "/tmp/a\\b/VAZodev.exe";
#endif
}

void ShortcutTest::target()
{
    QFETCH(QString, installPath);
    QFETCH(QString, target);
    QCOMPARE(platform::shortcutTarget(installPath), target);
}

// What the Windows shortcut points at, checked on every system.
void ShortcutTest::cleanWindowsPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("cleaned");

    QTest::newRow("forward slashes") << "C:/Games/Lumora/VAZodev.exe" << "C:\\Games\\Lumora\\VAZodev.exe";
    QTest::newRow("doubled separator") << "C:\\Games\\Lumora\\\\VAZodev.exe" << "C:\\Games\\Lumora\\VAZodev.exe";
    QTest::newRow("trailing backslash before the name") << "C:\\Games\\Lumora\\/VAZodev.exe"
                                                        << "C:\\Games\\Lumora\\VAZodev.exe";
    QTest::newRow("mixed separators") << "D:/游戏\\璐摩//VAZodev.exe" << "D:\\游戏\\璐摩\\VAZodev.exe";
    QTest::newRow("dot steps") << "C:/Games/./Old/../Lumora/VAZodev.exe" << "C:\\Games\\Lumora\\VAZodev.exe";
    QTest::newRow("trailing separator") << "C:\\Games\\" << "C:\\Games";
    QTest::newRow("network share") << "\\\\server\\games\\\\VAZodev.exe" << "\\\\server\\games\\VAZodev.exe";
    QTest::newRow("network share, forward") << "//server/games/VAZodev.exe" << "\\\\server\\games\\VAZodev.exe";
}

void ShortcutTest::cleanWindowsPath()
{
    QFETCH(QString, path);
    QFETCH(QString, cleaned);
    QCOMPARE(platform::cleanWindowsPath(path), cleaned);
}

void ShortcutTest::linkPathOnTheDesktop()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QCOMPARE(desktopShortcutPath(), desktop + QStringLiteral("/璐摩ZAVE.lnk"));
#ifndef Q_OS_WIN
    QCOMPARE(desktop, home.filePath(QStringLiteral("Desktop")));
#endif
}

void ShortcutTest::placing_data()
{
    QTest::addColumn<QString>("inTheWay"); // what stands at the link path before
    QTest::addColumn<bool>("placed");

    QTest::newRow("nothing, no desktop folder yet") << "nothing" << true;
    QTest::newRow("a plain file") << "file" << true;
    QTest::newRow("an old link to elsewhere") << "link" << true;
    QTest::newRow("a dangling link") << "dangling" << true;
    QTest::newRow("a folder stays") << "folder" << false;
}

void ShortcutTest::placing()
{
    QFETCH(QString, inTheWay);
    QFETCH(bool, placed);

    QDir(home.filePath(QStringLiteral("Desktop"))).removeRecursively();
    const QString link = desktopShortcutPath();
    QTemporaryDir install;
    QVERIFY(install.isValid());
    const QString launcher = install.filePath(QStringLiteral("VAZodev.exe"));
    QFile launcherFile(launcher);
    QVERIFY(launcherFile.open(QIODevice::WriteOnly));
    launcherFile.close();

    if (inTheWay != QLatin1String("nothing"))
        QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
    if (inTheWay == QLatin1String("file")) {
        QFile plain(link);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else if (inTheWay == QLatin1String("link")) {
        QVERIFY(QFile::link(install.path(), link));
    } else if (inTheWay == QLatin1String("dangling")) {
        QVERIFY(QFile::link(install.filePath(QStringLiteral("gone")), link));
    } else if (inTheWay == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(link));
    }

    const QString target = platform::shortcutTarget(install.path());
    QString error;
    QCOMPARE(placeDesktopShortcut(target, link, &error), placed);
    if (placed) {
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), launcher);
    } else {
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(link).isDir());
    }
}

QTEST_GUILESS_MAIN(ShortcutTest)
#include "shortcut_test.moc"
