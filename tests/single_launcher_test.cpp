// One launcher per install folder. In-process: the key a folder goes by, and two claims
// on one folder. End to end: the real launcher binary in temporary install folders, its
// backend a recording HTTP server on 127.0.0.1 (which shows that a second launcher sends
// nothing, and can hold the version answer so that two launchers surely overlap).
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/HttpRecorder.h"
#include "support/Sandbox.h"
#include "update/SingleLauncher.h"

namespace {

const QByteArray VersionPath("/lumora/open/getLastedVersion");
const QByteArray SecondEnds("Another launcher holds this install folder:");
const QByteArray AskedForward("asked it to come forward");
const QByteArray BroughtForward("Another launcher was started; window brought forward");
const QByteArray StaysHidden("Another launcher was started; the window stays hidden");
const QByteArray ClientStart("Start Clirnt");
const int OfferedVersion = 5;
const int LauncherWaitMs = 60000;

// Reads what a launcher wrote so far (its channels are merged).
QByteArray &collect(QProcess &launcher, QByteArray &output)
{
    return output += launcher.readAll();
}

QStringList lockFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("VAZodev-*.lock")}, QDir::Files);
}

} // namespace

class SingleLauncherTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void keyFollowsFolderAndUser_data();
    void keyFollowsFolderAndUser();
    void secondClaimAsksFirstToComeForward();

    void secondLauncherEndsAndCallsFirst_data();
    void secondLauncherEndsAndCallsFirst();
    void launchersStartedTogetherStartClientOnce();
    void lockOfKilledLauncherDoesNotBlock();
    void launchersOfTwoFoldersBothRun();
    void unusableLockPlaceStillRuns_data();
    void unusableLockPlaceStillRuns();

private:
    // An install folder talking to m_api: with the current client installed, or (for a
    // launcher that shows its window and waits) with nothing installed.
    bool prepare(LauncherSandbox &box, bool clientInstalled);
    bool finish(QProcess &launcher, QByteArray &output);
    // Starts a launcher and waits until its window is shown.
    bool startWithWindow(const LauncherSandbox &box, QProcess &launcher, QByteArray &output);
    // Runs a launcher to its end; true when it ran as if alone: exit 0, client started.
    bool runAlone(const LauncherSandbox &box, QByteArray &output);

    QTemporaryDir m_work;
    HttpRecorder m_api;
};

void SingleLauncherTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY(m_api.listen());
    // No download address: with nothing installed the window says so and waits. (No test
    // here leaves a client running: other tests' launchers would see it.)
    const QJsonObject data{{"id", 1}, {"apiDown", ""}, {"appName", "璐摩ZAVE"}, {"appVersion", OfferedVersion},
                           {"appVersionStr", "1.0.5"}, {"emotionVersion", 0}, {"flowerVersion", 0},
                           {"levelVersion", 0}, {"propVersion", 0}, {"sealVersion", 0}, {"updateType", 0}};
    m_api.setReply(VersionPath, 200,
                   QJsonDocument(QJsonObject{{"code", 200}, {"msg", "ok"}, {"data", data}}).toJson());
}

void SingleLauncherTest::init()
{
    m_api.release();
    m_api.requests.clear();
}

bool SingleLauncherTest::prepare(LauncherSandbox &box, bool clientInstalled)
{
    return box.isValid() && (!clientInstalled || (box.installClient() && box.writeRecord(OfferedVersion)))
            && box.writeAccountFile(QStringLiteral("[APISet]\nAPIPath=%1\n").arg(m_api.baseUrl()));
}

// Waits for a launcher to end, serving the recorder meanwhile; true when it ended with 0.
bool SingleLauncherTest::finish(QProcess &launcher, QByteArray &output)
{
    if (launcher.state() != QProcess::NotRunning && !QTest::qWaitFor([&] {
            collect(launcher, output);
            return launcher.state() == QProcess::NotRunning;
        }, LauncherWaitMs)) {
        launcher.kill();
        launcher.waitForFinished(5000);
    }
    collect(launcher, output);
    return launcher.exitStatus() == QProcess::NormalExit && launcher.exitCode() == 0;
}

bool SingleLauncherTest::startWithWindow(const LauncherSandbox &box, QProcess &launcher, QByteArray &output)
{
    box.startLauncher(launcher);
    return QTest::qWaitFor([&] { return collect(launcher, output).contains("Window shown:"); }, LauncherWaitMs)
            && launcher.state() == QProcess::Running;
}

bool SingleLauncherTest::runAlone(const LauncherSandbox &box, QByteArray &output)
{
    QProcess launcher;
    box.startLauncher(launcher);
    return finish(launcher, output) && !output.contains(SecondEnds) && output.contains(ClientStart)
            && waitForFile(box.clientLog(), 15000);
}

void SingleLauncherTest::keyFollowsFolderAndUser_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("home");
    QTest::addColumn<bool>("sameKey");

    // Compared with the key of ("install", "home"), both under m_work.
    QTest::newRow("same folder and home") << "install" << "home" << true;
    QTest::newRow("trailing slash") << "install/" << "home" << true;
    QTest::newRow("through ..") << "other/../install" << "home" << true;
    QTest::newRow("through a symbolic link") << "link-to-install" << "home" << true;
    QTest::newRow("another folder") << "other" << "home" << false;
    QTest::newRow("a folder inside it") << "install/sub" << "home" << false;
    QTest::newRow("another user's home") << "install" << "other" << false;
}

void SingleLauncherTest::keyFollowsFolderAndUser()
{
    QFETCH(QString, folder);
    QFETCH(QString, home);
    QFETCH(bool, sameKey);

    QDir work(m_work.path());
    for (const char *name : {"install/sub", "home", "other"})
        QVERIFY(work.mkpath(QLatin1String(name)));
    if (!QFileInfo::exists(work.filePath(QStringLiteral("link-to-install"))))
        QVERIFY(QFile::link(work.filePath(QStringLiteral("install")), work.filePath(QStringLiteral("link-to-install"))));

    const QString reference = SingleLauncher::keyFor(work.filePath(QStringLiteral("install")), work.filePath(QStringLiteral("home")));
    const QString key = SingleLauncher::keyFor(work.filePath(folder), work.filePath(home));
    QCOMPARE(key == reference, sameKey);
    QVERIFY(!key.contains(QLatin1Char('/')));
}

void SingleLauncherTest::secondClaimAsksFirstToComeForward()
{
    const QString folder = m_work.filePath(QStringLiteral("claimed"));
    QVERIFY(QDir().mkpath(folder));

    SingleLauncher first(folder);
    QSignalSpy forward(&first, &SingleLauncher::comeForwardRequested);
    QCOMPARE(first.claim(), SingleLauncher::Claim::First);
    QVERIFY(QFile::exists(first.lockFilePath()));

    {
        SingleLauncher second(folder);
        QCOMPARE(second.claim(), SingleLauncher::Claim::Second);
        QTRY_COMPARE(forward.count(), 1);

        SingleLauncher elsewhere(m_work.path());
        QCOMPARE(elsewhere.claim(), SingleLauncher::Claim::First);
    }
    QCOMPARE(forward.count(), 1);
    QVERIFY(QFile::exists(first.lockFilePath()));
}

void SingleLauncherTest::secondLauncherEndsAndCallsFirst_data()
{
    QTest::addColumn<bool>("windowShown");

    // Nothing installed and nothing to fetch: the window says so and stays.
    QTest::newRow("first shows its window") << true;
    // The version answer is outstanding: the first is still hidden.
    QTest::newRow("first still hidden") << false;
}

void SingleLauncherTest::secondLauncherEndsAndCallsFirst()
{
    QFETCH(bool, windowShown);

    LauncherSandbox box;
    QVERIFY(prepare(box, !windowShown));
    if (!windowShown)
        m_api.hold();

    QProcess first;
    QByteArray firstOutput;
    if (windowShown) {
        QVERIFY2(startWithWindow(box, first, firstOutput), firstOutput.constData());
    } else {
        box.startLauncher(first);
        QTRY_COMPARE_WITH_TIMEOUT(m_api.requests.size(), 1, LauncherWaitMs);
    }

    QProcess second;
    box.startLauncher(second);
    QByteArray secondOutput;
    QVERIFY2(finish(second, secondOutput), secondOutput.constData());
    QVERIFY2(secondOutput.contains(SecondEnds), secondOutput.constData());
    QVERIFY2(secondOutput.contains(AskedForward), secondOutput.constData());
    QVERIFY2(!secondOutput.contains("Window shown:"), secondOutput.constData());
    QVERIFY2(!secondOutput.contains(ClientStart), secondOutput.constData());
    QCOMPARE(m_api.requests.size(), 1);  // the first launcher's version query only

    const QByteArray expected = windowShown ? BroughtForward : StaysHidden;
    QTRY_VERIFY_WITH_TIMEOUT(collect(first, firstOutput).contains(expected), LauncherWaitMs);
    QCOMPARE(first.state(), QProcess::Running);

    if (windowShown) {
        first.kill();
        first.waitForFinished(5000);
        QVERIFY(!QFile::exists(box.clientLog()));
    } else {
        // The first carries on along its road: the client is current, so it starts it.
        m_api.release();
        QVERIFY2(finish(first, firstOutput), firstOutput.constData());
        QVERIFY2(firstOutput.contains(ClientStart), firstOutput.constData());
        QVERIFY(waitForFile(box.clientLog(), 15000));
        QCOMPARE(readFile(box.clientLog()).count('\n'), 1);
    }
}

void SingleLauncherTest::launchersStartedTogetherStartClientOnce()
{
    // A player who double-clicks twice. The version answer is held until one launcher has
    // ended or both have asked, so that they surely overlap.
    LauncherSandbox box;
    QVERIFY(prepare(box, true));
    m_api.hold();

    QProcess one, two;
    box.startLauncher(one);
    box.startLauncher(two);
    QByteArray outputOne, outputTwo;
    QTRY_VERIFY_WITH_TIMEOUT(one.state() == QProcess::NotRunning || two.state() == QProcess::NotRunning
                                     || m_api.requests.size() >= 2,
                             LauncherWaitMs);
    m_api.release();
    const bool endedOne = finish(one, outputOne);
    const bool endedTwo = finish(two, outputTwo);
    QVERIFY2(endedOne && endedTwo, (outputOne + "\n----\n" + outputTwo).constData());

    QCOMPARE(m_api.requests.size(), 1);
    QCOMPARE(int(outputOne.contains(SecondEnds)) + int(outputTwo.contains(SecondEnds)), 1);
    QCOMPARE(int(outputOne.contains(ClientStart)) + int(outputTwo.contains(ClientStart)), 1);
    QVERIFY(waitForFile(box.clientLog(), 15000));
    QTest::qWait(500);  // a second client, were one started, has logged by now
    QCOMPARE(readFile(box.clientLog()).count('\n'), 1);
    QVERIFY(lockFiles(box.tempDir()).isEmpty());  // released on the way out
}

void SingleLauncherTest::lockOfKilledLauncherDoesNotBlock()
{
    LauncherSandbox box;
    QVERIFY(prepare(box, false));

    QProcess killed;
    QByteArray killedOutput;
    QVERIFY2(startWithWindow(box, killed, killedOutput), killedOutput.constData());
    killed.kill();  // SIGKILL: no clean-up of any kind
    QVERIFY(killed.waitForFinished(5000));
    QCOMPARE(lockFiles(box.tempDir()).size(), 1);  // left behind

    // Next start: the client is current now, and the launcher runs its road to the end.
    QVERIFY(prepare(box, true));
    m_api.requests.clear();
    QByteArray output;
    QVERIFY2(runAlone(box, output), output.constData());
    QVERIFY2(!output.contains("Not listening for other launchers"), output.constData());
    QCOMPARE(m_api.requests.size(), 1);
    QVERIFY(lockFiles(box.tempDir()).isEmpty());
}

void SingleLauncherTest::launchersOfTwoFoldersBothRun()
{
    // The same user (home and temporary folder), two install folders.
    LauncherSandbox held, other;
    QVERIFY(prepare(held, false));
    QVERIFY(prepare(other, true));
    other.setEnvironmentValue(QStringLiteral("HOME"), held.homeDir());
    other.setEnvironmentValue(QStringLiteral("TMPDIR"), held.tempDir());

    QProcess first;
    QByteArray firstOutput;
    QVERIFY2(startWithWindow(held, first, firstOutput), firstOutput.constData());

    QByteArray output;
    QVERIFY2(runAlone(other, output), output.constData());
    QCOMPARE(m_api.requests.size(), 2);

    collect(first, firstOutput);
    QVERIFY2(!firstOutput.contains("Another launcher was started"), firstOutput.constData());
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

void SingleLauncherTest::unusableLockPlaceStillRuns_data()
{
    QTest::addColumn<QString>("tempName");
    QTest::addColumn<bool>("isFile");

    QTest::newRow("temporary folder missing") << "missing/tmp" << false;
    QTest::newRow("temporary folder is a file") << "a-file" << true;
}

void SingleLauncherTest::unusableLockPlaceStillRuns()
{
    QFETCH(QString, tempName);
    QFETCH(bool, isFile);

    LauncherSandbox box;
    QVERIFY(prepare(box, true));
    const QString temp = box.root() + QLatin1Char('/') + tempName;
    if (isFile) {
        QFile file(temp);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    box.setEnvironmentValue(QStringLiteral("TMPDIR"), temp);

    QByteArray output;
    QVERIFY2(runAlone(box, output), output.constData());
    QVERIFY2(output.contains("Install folder lock not made:"), output.constData());
}

QTEST_GUILESS_MAIN(SingleLauncherTest)
#include "single_launcher_test.moc"
