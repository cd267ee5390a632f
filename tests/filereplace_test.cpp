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
    QCOMPARE(platform::removeReplacedLeftovers(install.path()), 0);
    QCOMPARE(platform::removeReplacedLeftovers(QString()), 0);
}

QTEST_GUILESS_MAIN(FileReplaceTest)
#include "filereplace_test.moc"
