// The form on a 200 % screen (QT_SCALE_FACTOR=2, set before the application starts, as
// the launcher's high-DPI attributes are): Qt must find the "@2x" twins of the images by
// itself, for the icons and for the style sheets' pictures alike, so that nothing is a
// 1x picture blown up.
#include <algorithm>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include "ui_Widget.h"

namespace {

// Mean absolute difference per channel (0 to 255) between two pictures of one size.
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

QImage resource(const QString &name)
{
    QImage image(QStringLiteral(":/new/prefix1/Image/") + name);
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

class HighDpiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void iconsUseTheirTwins_data();
    void iconsUseTheirTwins();
    void styleSheetPicturesUseTheirTwins_data();
    void styleSheetPicturesUseTheirTwins();

private:
    QWidget m_window;
    Ui::Widget m_ui;
};

void HighDpiTest::initTestCase()
{
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    m_ui.setupUi(&m_window);
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
}

void HighDpiTest::iconsUseTheirTwins_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("twin");

    QTest::newRow("close button") << "CloseButton" << "Close@2x.png";
    QTest::newRow("WeChat login") << "WXLoginButton" << "Micro@2x.png";
    QTest::newRow("QQ login") << "QQLoginButton" << "QQ@2x.png";
}

// The pixmap drawn for the button's icon has twice the pixels of its logical size and
// is the twin itself.
void HighDpiTest::iconsUseTheirTwins()
{
    QFETCH(QString, button);
    QFETCH(QString, twin);

    auto *tool = m_window.findChild<QToolButton *>(button);
    QVERIFY(tool);
    const QImage expected = resource(twin);
    const QSize logical = expected.size() / 2;
    const QPixmap drawn = tool->icon().pixmap(m_window.windowHandle(), logical);
    QCOMPARE(drawn.devicePixelRatio(), 2.0);
    QImage image = drawn.toImage();
    image.setDevicePixelRatio(1);
    QCOMPARE(image.size(), expected.size());
    // The same pixels, but for rounding in the premultiplied form the pixmap keeps.
    const QImage a = image.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = qMax(worst, qAbs(qAlpha(p) - qAlpha(q)));
            if (qAlpha(q) > 32)  // colour of nearly see-through pixels is not kept exactly
                worst = std::max({worst, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q))});
        }
    }
    QVERIFY2(worst <= 8, qPrintable(QString::number(worst)));
}

void HighDpiTest::styleSheetPicturesUseTheirTwins_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<bool>("stretched");  // border-image; otherwise a background drawn from the top left

    QTest::newRow("banner (border image)") << "widget_2" << "Hot" << true;
    QTest::newRow("title (background image)") << "Title" << "Title" << false;
}

// What the widget shows on the 200 % screen is much closer to the twin than to the 1x
// picture enlarged.
void HighDpiTest::styleSheetPicturesUseTheirTwins()
{
    QFETCH(QString, widget);
    QFETCH(QString, picture);
    QFETCH(bool, stretched);

    auto *target = m_window.findChild<QWidget *>(widget);
    QVERIFY(target);
    if (!target->isVisible())
        m_ui.MainTab->setCurrentIndex(1);  // the title is on the login page
    QTRY_VERIFY(target->isVisible());
    QImage shown = target->grab().toImage();
    shown.setDevicePixelRatio(1);
    QCOMPARE(shown.size(), target->size() * 2);

    const QImage twin = resource(picture + QStringLiteral("@2x.jpg"));
    const QImage single = resource(picture + QStringLiteral(".jpg"));
    QImage fromTwin, fromSingle;
    if (stretched) {
        fromTwin = twin.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        fromSingle = single.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        // Compared where the picture lies: its top-left part, as far as the widget goes.
        const QSize area = shown.size().boundedTo(twin.size());
        shown = shown.copy(QRect(QPoint(0, 0), area));
        fromTwin = twin.copy(QRect(QPoint(0, 0), area));
        fromSingle = single.scaled(twin.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .copy(QRect(QPoint(0, 0), area));
    }
    const double toTwin = meanDifference(shown, fromTwin);
    const double toSingle = meanDifference(shown, fromSingle);
    QVERIFY2(toTwin * 1.5 < toSingle, qPrintable(QStringLiteral("%1 against %2").arg(toTwin).arg(toSingle)));
}

int main(int argc, char *argv[])
{
    // As a player's 200 % screen: the launcher's attributes, a scale the test sets itself.
    qputenv("QT_SCALE_FACTOR", "2");
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    HighDpiTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "highdpi_test.moc"
