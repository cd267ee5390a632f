// The decisions behind replacing a file in use on Windows (retry, move aside, give
// up), the names of what is moved aside, and their removal at the next start.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "platform/FileReplace.h"

using platform::ReplaceFailure;
using platform::ReplaceStep;

Q_DECLARE_METATYPE(ReplaceFailure)
Q_DECLARE_METATYPE(ReplaceStep)

class FileReplaceTest : public QObject
{
    Q_OBJECT

private slots:
    void nextStep_data();
    void nextStep();
    void asideNames_data();
    void asideNames();
    void leftoversRemoved();
    void listedLeftoversRemovedAtStart();
};

void FileReplaceTest::nextStep_data()
{
    QTest::addColumn<ReplaceFailure>("failure");
    QTest::addColumn<int>("failedAttempts");
    QTest::addColumn<ReplaceStep>("step");

    const int last = platform::ReplaceRetries;
    QTest::newRow("sharing violation: a scanner may hold the file") << ReplaceFailure::SharingViolation << 1 << ReplaceStep::RetrySoon;
    QTest::newRow("sharing violation, last retry") << ReplaceFailure::SharingViolation << last << ReplaceStep::RetrySoon;
    QTest::newRow("sharing violation that stays: target in use") << ReplaceFailure::SharingViolation << last + 1 << ReplaceStep::MoveAside;
    QTest::newRow("access denied: running executable") << ReplaceFailure::AccessDenied << 1 << ReplaceStep::MoveAside;
    QTest::newRow("other error") << ReplaceFailure::Other << 1 << ReplaceStep::GiveUp;
    QTest::newRow("other error after retries") << ReplaceFailure::Other << last + 1 << ReplaceStep::GiveUp;
}

void FileReplaceTest::nextStep()
{
    QFETCH(ReplaceFailure, failure);
    QFETCH(int, failedAttempts);
    QFETCH(ReplaceStep, step);
    QCOMPARE(platform::nextReplaceStep(failure, failedAttempts), step);
}

void FileReplaceTest::asideNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("replaced");  // empty: not a name asideName() makes

    QTest::newRow("executable") << "VAZodev.exe.old" << "VAZodev.exe";
    QTest::newRow("with time") << "Qt5Core.dll.old-1765594800123" << "Qt5Core.dll";
    QTest::newRow("Chinese name") << "璐摩.dat.old" << "璐摩.dat";
    QTest::newRow("old of an old") << "a.old.old" << "a.old";
    QTest::newRow("plain file") << "VAZodev.exe" << "";
    QTest::newRow("older") << "x.older" << "";
    QTest::newRow("dash without digits") << "x.old-" << "";
    QTest::newRow("letters after dash") << "x.old-backup" << "";
    QTest::newRow("only the suffix") << ".old" << "";
}

void FileReplaceTest::asideNames()
{
    QFETCH(QString, fileName);
    QFETCH(QString, replaced);
    QCOMPARE(platform::replacedFileName(fileName), replaced);
    if (!replaced.isEmpty()) {
        const QString made = platform::asideName(replaced, fileName.contains(QLatin1String(".old-")),
                                                 fileName.section(QLatin1Char('-'), -1).toLongLong());
        QCOMPARE(platform::replacedFileName(made), replaced);
    }
}

void FileReplaceTest::leftoversRemoved()
{
    QTemporaryDir install;
    QVERIFY(install.isValid());
    const QDir dir(install.path());
    QVERIFY(dir.mkpath(QStringLiteral("platforms")));
    const auto touch = [&](const QString &name) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    };
    const QStringList removed{QStringLiteral("VAZodev.exe.old"), QStringLiteral("platforms/qwindows.dll.old-1765594800123"),
                              QStringLiteral("资源.pak.old")};
    const QStringList kept{QStringLiteral("VAZodev.exe"), QStringLiteral("platforms/qwindows.dll"),
                           QStringLiteral("资源.pak"), QStringLiteral("notes.old"), QStringLiteral("VAZodev.exe.older")};
    for (const QString &name : removed + kept)
        touch(name);
    // A leftover the last run made read-only still goes.
    QFile(dir.filePath(removed.at(2))).setPermissions(QFileDevice::ReadOwner);

    QCOMPARE(platform::removeReplacedLeftovers(install.path()), removed.size());
    for (const QString &name : removed)
        QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    for (const QString &name : kept)
        QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    // Nothing was left in use: no list for the next start.
    QVERIFY(!QFileInfo::exists(platform::leftoverListPath(install.path())));
    QCOMPARE(platform::removeReplacedLeftovers(install.path()), 0);
    QCOMPARE(platform::removeReplacedLeftovers(QString()), 0);
}

// A start removes only what the last install listed: a leftover it did not list stays
// (the everyday start never walks the folder), and the list is gone once emptied.
void FileReplaceTest::listedLeftoversRemovedAtStart()
{
    QTemporaryDir install;
    QVERIFY(install.isValid());
    const QDir dir(install.path());
    QVERIFY(dir.mkpath(QStringLiteral("platforms")));
    for (const char *name : {"VAZodev.exe", "VAZodev.exe.old", "platforms/qwindows.dll", "platforms/qwindows.dll.old-17",
                             "unlisted.pak", "unlisted.pak.old", "alone.dll.old"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QVERIFY(QFile(outside.filePath(QStringLiteral("x"))).open(QIODevice::WriteOnly));
    QVERIFY(QFile(outside.filePath(QStringLiteral("x.old"))).open(QIODevice::WriteOnly));
    QFile list(platform::leftoverListPath(install.path()));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // Listed: two real leftovers, one without its original, one that is gone, and names
    // that climb out of the folder or are absolute.
    list.write("VAZodev.exe.old\nplatforms/qwindows.dll.old-17\nalone.dll.old\ngone.dll.old\n"
               + QDir(install.path()).relativeFilePath(outside.filePath(QStringLiteral("x.old"))).toUtf8() + '\n'
               + outside.filePath(QStringLiteral("x.old")).toUtf8() + "\nVAZodev.exe\n");
    list.close();

    QCOMPARE(platform::removeListedLeftovers(install.path()), 2);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("VAZodev.exe.old"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("platforms/qwindows.dll.old-17"))));
    for (const char *name : {"VAZodev.exe", "platforms/qwindows.dll", "unlisted.pak.old", "alone.dll.old"})
        QVERIFY2(QFileInfo::exists(dir.filePath(QString::fromUtf8(name))), name);
    QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("x.old"))));
    QVERIFY(!QFileInfo::exists(platform::leftoverListPath(install.path())));
    // Without a list a start removes nothing.
    QCOMPARE(platform::removeListedLeftovers(install.path()), 0);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("unlisted.pak.old"))));
}

QTEST_GUILESS_MAIN(FileReplaceTest)
#include "filereplace_test.moc"
