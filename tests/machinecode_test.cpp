// The machine code's text: decoding what wmic prints (in Windows' byte layout, kept in
// tests/data/windows), deciding whether it names a processor, and the CPUID identifier
// that stands in when it does not.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "platform/CommandOutput.h"
#include "platform/MachineCode.h"

class MachineCodeTest : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void listingShape_data();
    void listingShape();
    void cpuidIdentifier();
};

namespace {

QByteArray windowsOutput(const QString &name)
{
    QFile file(QStringLiteral(TESTS_DATA_DIR "/windows/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF), high = char(c.unicode() >> 8);
        bytes += littleEndian ? QByteArray() + low + high : QByteArray() + high + low;
    }
    return bytes;
}

}  // namespace

void MachineCodeTest::decode_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("machineCode");  // decoded, whitespace simplified
    QTest::addColumn<bool>("carriesId");

    QTest::newRow("wmic into a pipe (ANSI)") << windowsOutput(QStringLiteral("wmic-cpu-processorid.txt"))
                                             << "ProcessorId BFEBFBFF000906EA" << true;
    QTest::newRow("two sockets") << windowsOutput(QStringLiteral("wmic-cpu-processorid-two-sockets.txt"))
                                 << "ProcessorId BFEBFBFF00050657 BFEBFBFF00050657" << true;
    QTest::newRow("wmic into a file (UTF-16LE, BOM)") << windowsOutput(QStringLiteral("wmic-cpu-processorid-utf16.txt"))
                                                      << "ProcessorId BFEBFBFF000906EA" << true;
    QTest::newRow("virtual machine without an identifier")
        << windowsOutput(QStringLiteral("wmic-cpu-processorid-blank.txt")) << "ProcessorId" << false;
    QTest::newRow("UTF-16BE with BOM") << utf16(QStringLiteral("ProcessorId\r\n0F8BFBFF000306C3\r\n"), false)
                                       << "ProcessorId 0F8BFBFF000306C3" << true;
    QTest::newRow("odd trailing byte of UTF-16 dropped")
        << utf16(QStringLiteral("ProcessorId 178BFBFF00A20F12"), true) + 'x' << "ProcessorId 178BFBFF00A20F12" << true;
    QTest::newRow("nothing (wmic missing)") << QByteArray() << QString() << false;
    QTest::newRow("a lone BOM") << QByteArray("\xFF\xFE") << QString() << false;
    QTest::newRow("one byte") << QByteArray("P") << "P" << false;
    QTest::newRow("another header") << QByteArray("Name\r\r\nIntel(R) Core(TM)\r\r\n\r\r\n") << "Name Intel(R) Core(TM)"
                                    << false;
}

void MachineCodeTest::decode()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, machineCode);
    QFETCH(bool, carriesId);
    QCOMPARE(platform::decodeCommandOutput(output).simplified(), machineCode);
    QCOMPARE(platform::carriesProcessorId(output), carriesId);
}

void MachineCodeTest::listingShape_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<int>("packages");
    QTest::addColumn<QString>("machineCode");

    QTest::newRow("one package") << QByteArray("BFEBFBFF000906EA") << 1 << "ProcessorId BFEBFBFF000906EA";
    QTest::newRow("two packages") << QByteArray("BFEBFBFF00050657") << 2 << "ProcessorId BFEBFBFF00050657 BFEBFBFF00050657";
    QTest::newRow("no identifier") << QByteArray() << 1 << "ProcessorId";
}

void MachineCodeTest::listingShape()
{
    QFETCH(QByteArray, id);
    QFETCH(int, packages);
    QFETCH(QString, machineCode);
    const QByteArray listing = platform::wmicListing(id, packages);
    QCOMPARE(platform::decodeCommandOutput(listing).simplified(), machineCode);
    QCOMPARE(platform::carriesProcessorId(listing), !id.isEmpty());
    // Byte for byte what wmic prints into a pipe for one processor.
    if (id == "BFEBFBFF000906EA")
        QCOMPARE(listing, windowsOutput(QStringLiteral("wmic-cpu-processorid.txt")));
}

void MachineCodeTest::cpuidIdentifier()
{
#if defined(__x86_64__) || defined(__i386__)
    const QByteArray id = platform::cpuidProcessorId();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(QString::fromLatin1(id)).hasMatch());
    // What the launcher sends here is built from the same identifier.
    const QStringList words = platform::decodeCommandOutput(platform::processorIdOutput(1000)).simplified().split(' ');
    QVERIFY(words.size() >= 2);
    QCOMPARE(words.at(1), QString::fromLatin1(id));
#else
    QSKIP("no CPUID on this processor");
#endif
}

QTEST_GUILESS_MAIN(MachineCodeTest)
#include "machinecode_test.moc"
