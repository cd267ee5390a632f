// A remembered account logs in by itself while the version check and the update run:
// whichever answer comes first, the login never starts the outdated client, never cuts
// the download short, and the new client starts once, after it is installed.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "support/Sandbox.h"

class LoginRoadE2ETest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loginWaitsForTheUpdate_data();
    void loginWaitsForTheUpdate();

private:
    QTemporaryDir m_work;
    QString m_versionFile;
    QString m_packages;
};

void LoginRoadE2ETest::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_versionFile = m_work.filePath(QStringLiteral("version.json"));
    m_packages = m_work.filePath(QStringLiteral("packages"));
    QVERIFY(QDir().mkpath(m_packages));
    QVERIFY(QFile::copy(QStringLiteral(TESTS_DATA_DIR "/zips/folder-entries.zip"),
                        m_packages + QStringLiteral("/LumoraZave.zip")));
    const QJsonObject data{{"id", 1}, {"apiDown", ""}, {"appName", "璐摩ZAVE"}, {"appVersion", 5},
                           {"appVersionStr", "1.0.5"}, {"emotionVersion", 2}, {"flowerVersion", 2},
                           {"levelVersion", 2}, {"propVersion", 2}, {"sealVersion", 2}, {"updateType", 0}};
    QFile file(m_versionFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(data).toJson());
}

void LoginRoadE2ETest::loginWaitsForTheUpdate_data()
{
    QTest::addColumn<QStringList>("delays");  // --delay arguments of the backend

    QTest::newRow("login answered before the version")
        << QStringList{"/lumora/open/getLastedVersion=2500"};
    QTest::newRow("login answered during the download")
        << QStringList{"/lumora/open/doLogin=1000", "/packages/=4000"};
    QTest::newRow("login answered after the install")
        << QStringList{"/lumora/open/doLogin=8000"};
}

void LoginRoadE2ETest::loginWaitsForTheUpdate()
{
    QFETCH(QStringList, delays);

    QStringList args{QStringLiteral("--version-file"), m_versionFile, QStringLiteral("--packages"), m_packages,
                     QStringLiteral("--account"), QStringLiteral("1001:s3cret")};
    for (const QString &delay : delays)
        args << QStringLiteral("--delay") << delay;
    DevBackend backend;
    QVERIFY2(backend.start(args), qPrintable(backend.error()));

    LauncherSandbox box;
    QVERIFY(box.isValid());
    QVERIFY(box.installClient());
    QVERIFY(box.writeRecord(3, 1));
    QVERIFY(box.writeAccountFile(QStringLiteral(
        "[LastLogined]\nLastLogin=1001\n\n[Logned]\nUserInfo\\1\\userId=1001\nUserInfo\\1\\UserName=alice\n"
        "UserInfo\\1\\Password=s3cret\nUserInfo\\1\\AutoLogin=true\nUserInfo\\1\\SavePass=true\n"
        "UserInfo\\size=1\n\n[APISet]\nAPIPath=%1\n").arg(backend.baseUrl())));

    QByteArray output;
    int exitCode = -1;
    QVERIFY2(box.runLauncher(120000, &output, &exitCode), output.constData());
    QCOMPARE(exitCode, 0);
    // The login was sent (its late answer may come after the launcher has ended).
    QTRY_VERIFY2_WITH_TIMEOUT(backend.log().contains(QStringLiteral("/lumora/open/doLogin")),
                              qPrintable(backend.log()), 15000);

    // The update ran to its end: files, record, then exactly one client start.
    QCOMPARE(readFile(box.appDir() + QStringLiteral("/readme.txt")), QByteArray("read me\n"));
    QSettings record(box.recordFile(), QSettings::IniFormat);
    QCOMPARE(record.value(QStringLiteral("appVersion")).toInt(), 5);
    QCOMPARE(output.count("Start Clirnt"), 1);
    const int installed = output.indexOf("Installing");
    QVERIFY2(installed >= 0 && installed < output.indexOf("Start Clirnt"), output.constData());
    QVERIFY2(waitForFile(box.clientLog(), 15000), output.constData());
    QTest::qWait(300);
    QCOMPARE(readFile(box.clientLog()).count('\n'), 1);
}

QTEST_GUILESS_MAIN(LoginRoadE2ETest)
#include "login_road_e2e_test.moc"
