// The launcher window's Designer form: every object of the tree, its place, sizes,
// styles and texts, plus the compiled-in images and translation it relies on.
//
// The form is built on a plain QWidget: setupUi only needs a QWidget, and the real
// launcher window would start network and process work in its constructor.

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <functional>
#include <memory>

#include "ui_Widget.h"

namespace {

constexpr int kMax = QWIDGETSIZE_MAX;

struct Limits
{
    QSize minimum{0, 0};
    QSize maximum{kMax, kMax};
};

Limits fixedHeight(int h) { return {QSize(0, h), QSize(kMax, h)}; }
Limits fixedWidth(int w) { return {QSize(w, 0), QSize(w, kMax)}; }
Limits fixedSize(int w, int h) { return {QSize(w, h), QSize(w, h)}; }
Limits minimumHeight(int h) { return {QSize(0, h), QSize(kMax, kMax)}; }
Limits maximumHeight(int h) { return {QSize(0, 0), QSize(kMax, h)}; }
Limits maximumWidth(int w) { return {QSize(0, 0), QSize(w, kMax)}; }

// One object of the form as the window layout defines it.
struct ObjectRow
{
    QString name;
    QObject *object = nullptr;  // the form member of that name
    QString className;
    QString parentWidget;       // for tab pages: the tab widget
    QString container;          // widgets: layout (or tab widget) holding them; layouts: their widget
    int index = -1;             // place in the container; -1 for layouts
    Limits limits;
    QString styleSheet;
};

const QString kTitleViewSheet = QStringLiteral(
    "background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgb(117, 191, 245), stop:0.5 rgb(64, 154, 241));\n"
    "border-bottom:0;");
const QString kCloseButtonSheet = QStringLiteral(
    "QToolButton {\n"
    "\tbackground-color: rgba(255, 255, 255, 0);\n"
    "}\n"
    "QToolButton:hover {\n"
    "border:0;\n"
    "background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgb(170, 0, 0), stop:1 rgba(255, 255, 255, 0));\n"
    "}\n");
const QString kClear = QStringLiteral("background-color: rgba(255, 255, 255, 0);");
const QString kWhiteText = QStringLiteral("color: rgb(255, 255, 255);");
const QString kWhiteBackground = QStringLiteral("background-color: rgb(255, 255, 255);");
const QString kPinkText = QStringLiteral("color: rgb(255, 0, 127);");
const QString kBlueText = QStringLiteral("color: rgb(0, 0, 255);");
const QString kGreyText = QStringLiteral("color: rgb(88, 88, 88);");
const QString kBarBlue = QStringLiteral("background-color: rgb(44, 160, 227);");

ObjectRow layoutRow(const char *name, QObject *object, const char *className, const char *owner)
{
    return {QString::fromLatin1(name), object, QString::fromLatin1(className),
            QString::fromLatin1(owner), QString::fromLatin1(owner), -1, {}, {}};
}

ObjectRow widgetRow(const char *name, QObject *object, const char *className, const char *parent,
                    const char *container, int index, Limits limits = {}, const QString &sheet = {})
{
    return {QString::fromLatin1(name), object, QString::fromLatin1(className),
            QString::fromLatin1(parent), QString::fromLatin1(container), index, limits, sheet};
}

// All seventy objects, in the order setupUi creates them.
QVector<ObjectRow> formObjects(const Ui::Widget &ui)
{
    return {
        layoutRow("verticalLayout", ui.verticalLayout, "QVBoxLayout", "Widget"),
        widgetRow("TitleView", ui.TitleView, "QWidget", "Widget", "verticalLayout", 0, fixedHeight(30), kTitleViewSheet),
        layoutRow("horizontalLayout_2", ui.horizontalLayout_2, "QHBoxLayout", "TitleView"),
        widgetRow("TitleButtom", ui.TitleButtom, "QToolButton", "TitleView", "horizontalLayout_2", 0, {}, kClear),
        widgetRow("TitleLabel", ui.TitleLabel, "QLabel", "TitleView", "horizontalLayout_2", 1, {}, kWhiteText),
        widgetRow("widget_29", ui.widget_29, "QWidget", "TitleView", "horizontalLayout_2", 2),
        layoutRow("horizontalLayout_18", ui.horizontalLayout_18, "QHBoxLayout", "widget_29"),
        widgetRow("widget_31", ui.widget_31, "QWidget", "widget_29", "horizontalLayout_18", 0, fixedWidth(85)),
        widgetRow("RoomInfo", ui.RoomInfo, "QLabel", "widget_29", "horizontalLayout_18", 1, {}, kWhiteText),
        widgetRow("TopRoomName", ui.TopRoomName, "QLabel", "widget_29", "horizontalLayout_18", 2, {}, kWhiteText),
        widgetRow("CloseButton", ui.CloseButton, "QToolButton", "TitleView", "horizontalLayout_2", 3, {}, kCloseButtonSheet),
        widgetRow("widget", ui.widget, "QWidget", "Widget", "verticalLayout", 1, {},
                  QStringLiteral("background-color: rgb(0, 170, 255);")),
        layoutRow("horizontalLayout", ui.horizontalLayout, "QHBoxLayout", "widget"),
        widgetRow("widget_2", ui.widget_2, "QWidget", "widget", "horizontalLayout", 0, fixedWidth(220),
                  QStringLiteral("border-image: url(:/new/prefix1/Image/Hot.jpg);")),
        widgetRow("widget_3", ui.widget_3, "QWidget", "widget", "horizontalLayout", 1, {}, kWhiteBackground),
        layoutRow("verticalLayout_2", ui.verticalLayout_2, "QVBoxLayout", "widget_3"),
        widgetRow("MainTab", ui.MainTab, "QTabWidget", "widget_3", "verticalLayout_2", 0),
        widgetRow("tab", ui.tab, "QWidget", "MainTab", "MainTab", 0),
        layoutRow("verticalLayout_3", ui.verticalLayout_3, "QVBoxLayout", "tab"),
        widgetRow("widget_7", ui.widget_7, "QWidget", "tab", "verticalLayout_3", 0, minimumHeight(120)),
        widgetRow("widget_11", ui.widget_11, "QWidget", "tab", "verticalLayout_3", 1),
        layoutRow("horizontalLayout_5", ui.horizontalLayout_5, "QHBoxLayout", "widget_11"),
        widgetRow("StateInfo", ui.StateInfo, "QLabel", "widget_11", "horizontalLayout_5", 0, {}, kPinkText),
        widgetRow("widget_8", ui.widget_8, "QWidget", "tab", "verticalLayout_3", 2),
        layoutRow("horizontalLayout_4", ui.horizontalLayout_4, "QHBoxLayout", "widget_8"),
        widgetRow("label", ui.label, "QLabel", "widget_8", "horizontalLayout_4", 0, {}, kBlueText),
        widgetRow("UserPathBox", ui.UserPathBox, "QLineEdit", "widget_8", "horizontalLayout_4", 1),
        widgetRow("widget_9", ui.widget_9, "QWidget", "tab", "verticalLayout_3", 3),
        layoutRow("horizontalLayout_6", ui.horizontalLayout_6, "QHBoxLayout", "widget_9"),
        widgetRow("label_4", ui.label_4, "QLabel", "widget_9", "horizontalLayout_6", 0, {}, kBlueText),
        widgetRow("UpdateProgress", ui.UpdateProgress, "QProgressBar", "widget_9", "horizontalLayout_6", 1, {}, kPinkText),
        widgetRow("widget_10", ui.widget_10, "QWidget", "tab", "verticalLayout_3", 4),
        layoutRow("horizontalLayout_7", ui.horizontalLayout_7, "QHBoxLayout", "widget_10"),
        widgetRow("InstallInfoBox", ui.InstallInfoBox, "QLabel", "widget_10", "horizontalLayout_7", 0, {},
                  QStringLiteral("color: rgb(0, 170, 255);")),
        widgetRow("tab_2", ui.tab_2, "QWidget", "MainTab", "MainTab", 1),
        layoutRow("verticalLayout_6", ui.verticalLayout_6, "QVBoxLayout", "tab_2"),
        widgetRow("Title", ui.Title, "QWidget", "tab_2", "verticalLayout_6", 0, fixedHeight(80),
                  QStringLiteral("background-image: url(:/new/prefix1/Image/Title.jpg);")),
        widgetRow("LoginWin", ui.LoginWin, "QWidget", "tab_2", "verticalLayout_6", 1, {},
                  QStringLiteral("background-color: rgb(227, 227, 227);")),
        layoutRow("verticalLayout_4", ui.verticalLayout_4, "QVBoxLayout", "LoginWin"),
        widgetRow("widget_5", ui.widget_5, "QWidget", "LoginWin", "verticalLayout_4", 0, maximumHeight(100)),
        layoutRow("horizontalLayout_9", ui.horizontalLayout_9, "QHBoxLayout", "widget_5"),
        widgetRow("widget_6", ui.widget_6, "QWidget", "widget_5", "horizontalLayout_9", 0, fixedWidth(50)),
        widgetRow("widget_12", ui.widget_12, "QWidget", "widget_5", "horizontalLayout_9", 1),
        layoutRow("verticalLayout_5", ui.verticalLayout_5, "QVBoxLayout", "widget_12"),
        widgetRow("widget_13", ui.widget_13, "QWidget", "widget_12", "verticalLayout_5", 0),
        layoutRow("horizontalLayout_10", ui.horizontalLayout_10, "QHBoxLayout", "widget_13"),
        widgetRow("label_6", ui.label_6, "QLabel", "widget_13", "horizontalLayout_10", 0, maximumWidth(36), kGreyText),
        widgetRow("UserNameBox", ui.UserNameBox, "QComboBox", "widget_13", "horizontalLayout_10", 1, {}, kWhiteBackground),
        widgetRow("RemoveButton", ui.RemoveButton, "QToolButton", "widget_13", "horizontalLayout_10", 2, {}, kBarBlue),
        // an explicit maximum that equals the library's own
        widgetRow("widget_14", ui.widget_14, "QWidget", "widget_12", "verticalLayout_5", 1, {QSize(0, 0), QSize(kMax, kMax)}),
        layoutRow("horizontalLayout_11", ui.horizontalLayout_11, "QHBoxLayout", "widget_14"),
        widgetRow("label_7", ui.label_7, "QLabel", "widget_14", "horizontalLayout_11", 0, {}, kGreyText),
        widgetRow("PasswordBox", ui.PasswordBox, "QLineEdit", "widget_14", "horizontalLayout_11", 1, {}, kWhiteBackground),
        widgetRow("widget_15", ui.widget_15, "QWidget", "widget_5", "horizontalLayout_9", 2, fixedWidth(50)),
        widgetRow("widget_16", ui.widget_16, "QWidget", "LoginWin", "verticalLayout_4", 1, fixedHeight(25)),
        layoutRow("horizontalLayout_12", ui.horizontalLayout_12, "QHBoxLayout", "widget_16"),
        widgetRow("PWInBox", ui.PWInBox, "QCheckBox", "widget_16", "horizontalLayout_12", 0, {}, kGreyText),
        widgetRow("AutoBox", ui.AutoBox, "QCheckBox", "widget_16", "horizontalLayout_12", 1, {}, kGreyText),
        widgetRow("RePWButton", ui.RePWButton, "QPushButton", "widget_16", "horizontalLayout_12", 2, {},
                  QStringLiteral("background-color: rgba(255, 255, 255, 0);\ncolor: rgb(255, 0, 0);")),
        widgetRow("widget_17", ui.widget_17, "QWidget", "LoginWin", "verticalLayout_4", 2, fixedHeight(25)),
        layoutRow("horizontalLayout_13", ui.horizontalLayout_13, "QHBoxLayout", "widget_17"),
        widgetRow("LoginButton", ui.LoginButton, "QPushButton", "widget_17", "horizontalLayout_13", 0, {},
                  QStringLiteral("background-color: rgb(32, 167, 208);\ncolor: rgb(255, 255, 255);")),
        widgetRow("RegButton", ui.RegButton, "QPushButton", "widget_17", "horizontalLayout_13", 1, fixedWidth(80),
                  QStringLiteral("background-color: rgb(255, 183, 0);\ncolor: rgb(255, 255, 255);")),
        widgetRow("OtherLogin", ui.OtherLogin, "QWidget", "tab_2", "verticalLayout_6", 2, fixedHeight(40), kBarBlue),
        layoutRow("horizontalLayout_3", ui.horizontalLayout_3, "QHBoxLayout", "OtherLogin"),
        widgetRow("label_3", ui.label_3, "QLabel", "OtherLogin", "horizontalLayout_3", 0, fixedWidth(90), kWhiteText),
        widgetRow("WXLoginButton", ui.WXLoginButton, "QToolButton", "OtherLogin", "horizontalLayout_3", 1, fixedSize(30, 30), kClear),
        widgetRow("QQLoginButton", ui.QQLoginButton, "QToolButton", "OtherLogin", "horizontalLayout_3", 2, fixedSize(30, 30), kClear),
        widgetRow("widget_4", ui.widget_4, "QWidget", "OtherLogin", "horizontalLayout_3", 3),
        widgetRow("NoRegButton", ui.NoRegButton, "QToolButton", "OtherLogin", "horizontalLayout_3", 4, {},
                  QStringLiteral("color: rgb(255, 255, 255);\nbackground-color: rgba(255, 255, 255, 0);")),
    };
}

// The form and the plain window it is built on.
struct Form
{
    QWidget window;
    Ui::Widget ui;
    Form() { ui.setupUi(&window); }
};

// Marks every text translated in the form's context, so a test can see which texts
// go through the translation function and under which context.
class ContextMarker : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char * = nullptr,
                      int = -1) const override
    {
        if (qstrcmp(context, "Widget") != 0)
            return QString();
        return QStringLiteral("[Widget]") + QString::fromUtf8(sourceText);
    }
    bool isEmpty() const override { return false; }
};

// Stands in for the launcher window's two slots that the form wires by name.
class SlotProbe : public QWidget
{
    Q_OBJECT
public:
    int loginClicks = 0;
    QList<int> accountIndexes;
private slots:
    void on_LoginButton_clicked() { ++loginClicks; }
    void on_UserNameBox_currentIndexChanged(int index) { accountIndexes << index; }
};

QString textOf(QObject *object, const QByteArray &property)
{
    if (property == "tabText") {
        auto *page = qobject_cast<QWidget *>(object);
        auto *tabs = page->parentWidget() ? qobject_cast<QTabWidget *>(page->parentWidget()->parentWidget()) : nullptr;
        return tabs ? tabs->tabText(tabs->indexOf(page)) : QStringLiteral("<not a tab page>");
    }
    return object->property(property.constData()).toString();
}

} // namespace

Q_DECLARE_METATYPE(ObjectRow)
Q_DECLARE_METATYPE(QMargins)

class FormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void objects_data();
    void objects();
    void creationOrderAndNothingElse();
    void layoutSpacingAndMargins_data();
    void layoutSpacingAndMargins();
    void window();
    void windowName_data();
    void windowName();
    void properties_data();
    void properties();
    void texts_data();
    void texts();
    void icons_data();
    void icons();
    void typing_data();
    void typing();
    void slotsWiredByNameOnly();

    void resourceImages_data();
    void resourceImages();
    void closeImageStandsOut_data();
    void closeImageStandsOut();
    void closeButtonShowsItsCross_data();
    void closeButtonShowsItsCross();
    void translationResource();

private:
    QWidget *widgetNamed(const QString &name) const;

    std::unique_ptr<Form> form;
};

void FormTest::initTestCase()
{
    form = std::make_unique<Form>();
}

QWidget *FormTest::widgetNamed(const QString &name) const
{
    if (name == QLatin1String("Widget"))
        return &form->window;
    return form->window.findChild<QWidget *>(name);
}

void FormTest::objects_data()
{
    QTest::addColumn<ObjectRow>("expected");
    for (const ObjectRow &row : formObjects(form->ui))
        QTest::newRow(qPrintable(row.name)) << row;
}

void FormTest::objects()
{
    QFETCH(ObjectRow, expected);
    QObject *object = expected.object;
    QVERIFY(object);
    QCOMPARE(object->objectName(), expected.name);
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), expected.className);
    // the name is unique in the whole window
    QCOMPARE(form->window.findChildren<QObject *>(expected.name).size(), 1);

    if (auto *layout = qobject_cast<QLayout *>(object)) {
        QWidget *owner = widgetNamed(expected.container);
        QVERIFY(owner);
        QCOMPARE(layout->parentWidget(), owner);
        QCOMPARE(owner->layout(), layout);
        return;
    }

    auto *widget = qobject_cast<QWidget *>(object);
    QVERIFY(widget);
    QWidget *container = widgetNamed(expected.container);
    if (auto *tabs = qobject_cast<QTabWidget *>(container)) {
        // a page: created without parent, then handed to the tab widget
        QCOMPARE(tabs->objectName(), expected.parentWidget);
        QCOMPARE(tabs->indexOf(widget), expected.index);
        QCOMPARE(tabs->widget(expected.index), widget);
    } else {
        QCOMPARE(widget->parentWidget(), widgetNamed(expected.parentWidget));
        auto *layout = form->window.findChild<QBoxLayout *>(expected.container);
        QVERIFY2(layout, qPrintable(expected.container));
        QCOMPARE(layout->indexOf(widget), expected.index);
        QCOMPARE(layout->stretch(expected.index), 0);
        QCOMPARE(int(layout->itemAt(expected.index)->alignment()), 0);
    }

    QCOMPARE(widget->minimumSize(), expected.limits.minimum);
    QCOMPARE(widget->maximumSize(), expected.limits.maximum);
    QCOMPARE(widget->styleSheet(), expected.styleSheet);
}

void FormTest::creationOrderAndNothingElse()
{
    const QVector<ObjectRow> rows = formObjects(form->ui);
    QStringList expected;
    for (const ObjectRow &row : rows)
        expected << row.name;

    // Walk the tree depth first, children in creation order. Library internals
    // (names starting "qt_", or unnamed) are not the form's, except the tab
    // widget's page stack, which holds the pages; the stack reorders its children
    // when it hides pages, so pages are visited in page order.
    QStringList found;
    std::function<void(QObject *)> walk = [&](QObject *parent) {
        for (QObject *child : parent->children()) {
            const QString name = child->objectName();
            if (auto *pages = qobject_cast<QStackedWidget *>(child);
                pages && name == QLatin1String("qt_tabwidget_stackedwidget")) {
                for (int i = 0; i < pages->count(); ++i) {
                    found << pages->widget(i)->objectName();
                    walk(pages->widget(i));
                }
            } else if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_"))) {
                found << name;
                walk(child);
            }
        }
    };
    walk(&form->window);
    QCOMPARE(found, expected);

    // every layout holds exactly the widgets placed in it, and nothing else (no spacers)
    for (const ObjectRow &row : rows) {
        auto *layout = qobject_cast<QLayout *>(row.object);
        if (!layout)
            continue;
        int placed = 0;
        for (const ObjectRow &other : rows)
            placed += other.container == row.name ? 1 : 0;
        QVERIFY2(layout->count() == placed, qPrintable(row.name));
    }
}

void FormTest::layoutSpacingAndMargins_data()
{
    // -1 stands for "not set": the style's default applies
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QMargins>("margins");

    const QMargins unset(-1, -1, -1, -1);
    QTest::newRow("verticalLayout") << "verticalLayout" << 0 << QMargins(0, 0, 0, 0);
    QTest::newRow("horizontalLayout_2") << "horizontalLayout_2" << 0 << QMargins(10, 0, 10, 0);
    QTest::newRow("horizontalLayout_18") << "horizontalLayout_18" << 0 << QMargins(0, 0, 0, 0);
    QTest::newRow("horizontalLayout") << "horizontalLayout" << 0 << QMargins(2, 0, 2, 2);
    QTest::newRow("verticalLayout_2") << "verticalLayout_2" << 2 << QMargins(2, 2, 2, 2);
    QTest::newRow("verticalLayout_3 (defaults)") << "verticalLayout_3" << -1 << unset;
    QTest::newRow("horizontalLayout_5 (defaults)") << "horizontalLayout_5" << -1 << unset;
    QTest::newRow("horizontalLayout_4 (defaults)") << "horizontalLayout_4" << -1 << unset;
    QTest::newRow("horizontalLayout_6 (defaults)") << "horizontalLayout_6" << -1 << unset;
    QTest::newRow("horizontalLayout_7 (defaults)") << "horizontalLayout_7" << -1 << unset;
    QTest::newRow("verticalLayout_6") << "verticalLayout_6" << 0 << QMargins(2, 2, 2, 2);
    QTest::newRow("verticalLayout_4 (defaults)") << "verticalLayout_4" << -1 << unset;
    QTest::newRow("horizontalLayout_9") << "horizontalLayout_9" << 0 << QMargins(0, 0, 0, 0);
    QTest::newRow("verticalLayout_5 (defaults)") << "verticalLayout_5" << -1 << unset;
    QTest::newRow("horizontalLayout_10") << "horizontalLayout_10" << 0 << QMargins(0, 0, 0, 0);
    QTest::newRow("horizontalLayout_11") << "horizontalLayout_11" << 0 << QMargins(0, 0, 0, 0);
    QTest::newRow("horizontalLayout_12") << "horizontalLayout_12" << 0 << QMargins(60, 0, 60, 0);
    QTest::newRow("horizontalLayout_13") << "horizontalLayout_13" << 20 << QMargins(50, 0, 50, 0);
    QTest::newRow("horizontalLayout_3 (style sides)") << "horizontalLayout_3" << 0 << QMargins(-1, 0, -1, 0);
}

void FormTest::layoutSpacingAndMargins()
{
    QFETCH(QString, name);
    QFETCH(int, spacing);
    QFETCH(QMargins, margins);

    auto *layout = form->window.findChild<QBoxLayout *>(name);
    QVERIFY(layout);

    // What an untouched layout of the same direction reports on a child widget.
    QWidget referenceWindow;
    QWidget referenceChild(&referenceWindow);
    QBoxLayout reference(layout->direction(), &referenceChild);
    const QMargins styleMargins = reference.contentsMargins();

    const int expectedSpacing = spacing < 0 ? reference.spacing() : spacing;
    const QMargins expectedMargins(margins.left() < 0 ? styleMargins.left() : margins.left(),
                                   margins.top() < 0 ? styleMargins.top() : margins.top(),
                                   margins.right() < 0 ? styleMargins.right() : margins.right(),
                                   margins.bottom() < 0 ? styleMargins.bottom() : margins.bottom());
    QCOMPARE(layout->spacing(), expectedSpacing);
    QCOMPARE(layout->contentsMargins(), expectedMargins);
}

void FormTest::window()
{
    const QSize fixed(600, 392);
    QCOMPARE(form->window.size(), fixed);
    QCOMPARE(form->window.minimumSize(), fixed);
    QCOMPARE(form->window.maximumSize(), fixed);

    // the layout cannot stretch it either
    form->window.resize(800, 600);
    QCOMPARE(form->window.size(), fixed);
}

void FormTest::windowName_data()
{
    QTest::addColumn<QString>("givenName");
    QTest::addColumn<QString>("expectedName");
    QTest::newRow("unnamed window is named Widget") << QString() << QStringLiteral("Widget");
    QTest::newRow("existing name is kept") << QStringLiteral("launcher") << QStringLiteral("launcher");
}

void FormTest::windowName()
{
    QFETCH(QString, givenName);
    QFETCH(QString, expectedName);
    QWidget window;
    window.setObjectName(givenName);
    Ui::Widget ui;
    ui.setupUi(&window);
    QCOMPARE(window.objectName(), expectedName);
}

void FormTest::properties_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    const Ui::Widget &ui = form->ui;
    const auto row = [](const char *name, QObject *object, const char *property, const QVariant &value) {
        QTest::addRow("%s %s", name, property) << object << QByteArray(property) << value;
    };
    row("TitleLabel", ui.TitleLabel, "sizePolicy", QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred));
    row("RoomInfo", ui.RoomInfo, "sizePolicy", QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred));
    row("RoomInfo", ui.RoomInfo, "alignment", int(Qt::AlignLeft | Qt::AlignVCenter));
    row("TopRoomName", ui.TopRoomName, "sizePolicy", QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    row("TopRoomName", ui.TopRoomName, "alignment", int(Qt::AlignCenter));
    row("MainTab", ui.MainTab, "currentIndex", 0);
    row("MainTab", ui.MainTab, "count", 2);
    row("StateInfo", ui.StateInfo, "locale", QLocale(QLocale::Chinese, QLocale::China));
    row("UserPathBox", ui.UserPathBox, "readOnly", true);
    row("UpdateProgress", ui.UpdateProgress, "value", 0);
    row("UpdateProgress", ui.UpdateProgress, "minimum", 0);
    row("UpdateProgress", ui.UpdateProgress, "maximum", 100);
    row("UserNameBox", ui.UserNameBox, "editable", true);
    row("PasswordBox", ui.PasswordBox, "echoMode", int(QLineEdit::Password));
    row("PasswordBox", ui.PasswordBox, "readOnly", false);
    row("widget_16", ui.widget_16, "sizeIncrement", QSize(0, 25));
    row("PWInBox", ui.PWInBox, "checked", false);
    row("AutoBox", ui.AutoBox, "checked", false);
}

void FormTest::properties()
{
    QFETCH(QObject *, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    QVariant actual = object->property(property.constData());
    QVERIFY2(actual.isValid(), property.constData());
    // enums and flags are compared by value
    if (actual.userType() != expected.userType())
        QVERIFY(actual.convert(expected.userType()));
    QCOMPARE(actual, expected);
}

void FormTest::texts_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");

    const Ui::Widget &ui = form->ui;
    const auto row = [](const char *name, QObject *object, const char *property, const QString &text) {
        QTest::addRow("%s %s", name, property) << object << QByteArray(property) << text;
    };
    row("Widget", &form->window, "windowTitle", QStringLiteral("Widget"));
    row("TitleButtom", ui.TitleButtom, "text", QStringLiteral("..."));
    row("TitleLabel", ui.TitleLabel, "text", QStringLiteral("璐摩ZAVE"));
    row("RoomInfo", ui.RoomInfo, "text", QString());
    row("TopRoomName", ui.TopRoomName, "text", QString());
    row("CloseButton", ui.CloseButton, "text", QStringLiteral("..."));
    row("StateInfo", ui.StateInfo, "text",
        QStringLiteral("正为您在加载资料\uFF0C请稍不要关闭此窗口\u3002\u3002\u3002\u3002\u3002\u3002"));
    row("label", ui.label, "text", QStringLiteral("安装路径\uFF1A"));
    row("label_4", ui.label_4, "text", QStringLiteral("加载进度\uFF1A"));
    row("InstallInfoBox", ui.InstallInfoBox, "text", QString());
    row("tab", ui.tab, "tabText", QStringLiteral("版本检测"));
    row("label_6", ui.label_6, "text", QStringLiteral("账号\uFF1A"));
    row("RemoveButton", ui.RemoveButton, "toolTip", QString());
    row("RemoveButton", ui.RemoveButton, "text", QStringLiteral("X"));
    row("label_7", ui.label_7, "text", QStringLiteral("密码\uFF1A"));
    row("PWInBox", ui.PWInBox, "text", QStringLiteral("记住密码"));
    row("AutoBox", ui.AutoBox, "text", QStringLiteral("自动登录"));
    row("RePWButton", ui.RePWButton, "text", QStringLiteral("忘记密码\uFF1F"));
    row("LoginButton", ui.LoginButton, "text", QStringLiteral("登        录"));
    row("RegButton", ui.RegButton, "text", QStringLiteral("注  册"));
    row("label_3", ui.label_3, "text", QStringLiteral("第三方账号登录"));
    row("WXLoginButton", ui.WXLoginButton, "text", QString());
    row("QQLoginButton", ui.QQLoginButton, "text", QString());
    row("NoRegButton", ui.NoRegButton, "text", QStringLiteral("游客体验->"));
    row("tab_2", ui.tab_2, "tabText", QStringLiteral("用户登录"));
}

void FormTest::texts()
{
    QFETCH(QObject *, object);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);

    QCOMPARE(textOf(object, property), text);

    // Retranslating under a translator that answers for the context "Widget" must
    // replace every non-empty text; empty ones stay empty.
    ContextMarker marker;
    QVERIFY(QCoreApplication::installTranslator(&marker));
    form->ui.retranslateUi(&form->window);
    const QString translated = textOf(object, property);
    QCoreApplication::removeTranslator(&marker);
    form->ui.retranslateUi(&form->window);

    QCOMPARE(translated, text.isEmpty() ? QString() : QStringLiteral("[Widget]") + text);
    QCOMPARE(textOf(object, property), text);
}

void FormTest::icons_data()
{
    QTest::addColumn<QObject *>("button");
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QSize>("iconSize");

    const Ui::Widget &ui = form->ui;
    QTest::newRow("TitleButtom") << static_cast<QObject *>(ui.TitleButtom)
                                 << ":/new/prefix1/Image/client.ico" << QSize(25, 25);
    QTest::newRow("CloseButton") << static_cast<QObject *>(ui.CloseButton)
                                 << ":/new/prefix1/Image/Close.png" << QSize(20, 20);
    QTest::newRow("WXLoginButton") << static_cast<QObject *>(ui.WXLoginButton)
                                   << ":/new/prefix1/Image/Micro.png" << QSize(25, 25);
    QTest::newRow("QQLoginButton") << static_cast<QObject *>(ui.QQLoginButton)
                                   << ":/new/prefix1/Image/QQ.png" << QSize(25, 25);
}

void FormTest::icons()
{
    QFETCH(QObject *, button);
    QFETCH(QString, resource);
    QFETCH(QSize, iconSize);

    auto *toolButton = qobject_cast<QToolButton *>(button);
    QVERIFY(toolButton);
    QCOMPARE(toolButton->iconSize(), iconSize);

    const QIcon icon = toolButton->icon();
    const QIcon fromResource(resource);
    QVERIFY(!icon.isNull());
    QVERIFY(!fromResource.availableSizes().isEmpty());
    QCOMPARE(icon.availableSizes(QIcon::Normal, QIcon::Off), fromResource.availableSizes());
    QCOMPARE(icon.pixmap(iconSize).toImage(), fromResource.pixmap(iconSize).toImage());
}

void FormTest::typing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<bool>("masked");

    QTest::newRow("password box masks") << "PasswordBox" << "s3cret!" << "s3cret!" << true;
    QTest::newRow("install path box refuses typing") << "UserPathBox" << "C:\\Games" << QString() << false;
    QTest::newRow("account box takes typed text") << "UserNameBox" << "player01" << "player01" << false;
}

void FormTest::typing()
{
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(QString, expectedText);
    QFETCH(bool, masked);

    Form fresh;
    fresh.ui.MainTab->setCurrentIndex(1);
    fresh.window.show();
    auto *target = fresh.window.findChild<QWidget *>(name);
    QVERIFY(target);
    QTest::keyClicks(target, typed);

    QString text;
    QString shown;
    if (auto *combo = qobject_cast<QComboBox *>(target)) {
        text = combo->currentText();
        shown = combo->lineEdit()->displayText();
    } else {
        auto *edit = qobject_cast<QLineEdit *>(target);
        QVERIFY(edit);
        text = edit->text();
        shown = edit->displayText();
    }
    QCOMPARE(text, expectedText);
    if (masked) {
        QCOMPARE(shown.size(), typed.size());
        for (const QChar c : typed)
            QVERIFY2(!shown.contains(c), qPrintable(shown));
    } else {
        QCOMPARE(shown, expectedText);
    }
}

void FormTest::slotsWiredByNameOnly()
{
    SlotProbe window;
    Ui::Widget ui;
    ui.setupUi(&window);
    window.show();

    ui.LoginButton->click();
    QCOMPARE(window.loginClicks, 1);

    ui.UserNameBox->addItems({QStringLiteral("alice"), QStringLiteral("bob")});
    ui.UserNameBox->setCurrentIndex(1);
    QCOMPARE(window.accountIndexes, (QList<int>{0, 1}));

    // Closing on CloseButton belongs to the launcher window, not to the form.
    QSignalSpy closeClicks(ui.CloseButton, &QToolButton::clicked);
    ui.CloseButton->click();
    QCOMPARE(closeClicks.count(), 1);
    QVERIFY(window.isVisible());
}

void FormTest::resourceImages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<bool>("transparent");

    const auto square = [](int side) { return QSize(side, side); };
    QTest::newRow("client.ico") << ":/new/prefix1/Image/client.ico" << QByteArray("ico")
                                << QList<QSize>{square(16), square(24), square(32), square(48),
                                                square(72), square(96), square(128)}
                                << true;
    QTest::newRow("Close.png") << ":/new/prefix1/Image/Close.png" << QByteArray("png")
                               << QList<QSize>{square(16)} << true;
    QTest::newRow("Hot.jpg") << ":/new/prefix1/Image/Hot.jpg" << QByteArray("jpeg")
                             << QList<QSize>{QSize(400, 712)} << false;
    QTest::newRow("Title.jpg") << ":/new/prefix1/Image/Title.jpg" << QByteArray("jpeg")
                               << QList<QSize>{QSize(400, 80)} << false;
    QTest::newRow("Micro.png") << ":/new/prefix1/Image/Micro.png" << QByteArray("png")
                               << QList<QSize>{square(25)} << true;
    QTest::newRow("QQ.png") << ":/new/prefix1/Image/QQ.png" << QByteArray("png")
                            << QList<QSize>{square(25)} << true;
    // The twins Qt loads by itself on a 200 % screen: twice the size, same kind.
    QTest::newRow("Close@2x.png") << ":/new/prefix1/Image/Close@2x.png" << QByteArray("png")
                                  << QList<QSize>{square(32)} << true;
    QTest::newRow("Hot@2x.jpg") << ":/new/prefix1/Image/Hot@2x.jpg" << QByteArray("jpeg")
                                << QList<QSize>{QSize(800, 1424)} << false;
    QTest::newRow("Title@2x.jpg") << ":/new/prefix1/Image/Title@2x.jpg" << QByteArray("jpeg")
                                  << QList<QSize>{QSize(800, 160)} << false;
    QTest::newRow("Micro@2x.png") << ":/new/prefix1/Image/Micro@2x.png" << QByteArray("png")
                                  << QList<QSize>{square(50)} << true;
    QTest::newRow("QQ@2x.png") << ":/new/prefix1/Image/QQ@2x.png" << QByteArray("png")
                               << QList<QSize>{square(50)} << true;
}

void FormTest::resourceImages()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, format);
    QFETCH(QList<QSize>, sizes);
    QFETCH(bool, transparent);

    QVERIFY2(QFile::exists(path), qPrintable(path));
    QImageReader reader(path);
    QCOMPARE(reader.format(), format);

    // single-picture formats report no image count
    const int count = qMax(1, reader.imageCount());
    QList<QSize> found;
    for (int i = 0; i < count; ++i) {
        QVERIFY(reader.jumpToImage(i) || i == 0);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.hasAlphaChannel(), transparent);
        found << image.size();
    }
    QCOMPARE(found, sizes);
}

namespace {

// WCAG relative luminance and contrast ratio (1 to 21).
double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

} // namespace

void FormTest::closeImageStandsOut_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("side");
    QTest::addColumn<QColor>("background");

    // The close button's plain panel, the top of its hover gradient, and the title bar
    // it sits on (the banner's right end and the title view's own blue).
    const QList<QPair<const char *, QColor>> backgrounds{{"light panel", QColor(252, 252, 252)},
                                                         {"hover red", QColor(170, 0, 0)},
                                                         {"title banner", QColor(80, 165, 242)},
                                                         {"title blue", QColor(0, 170, 255)}};
    for (const auto &background : backgrounds) {
        QTest::addRow("1x on %s", background.first) << ":/new/prefix1/Image/Close.png" << 16 << background.second;
        QTest::addRow("2x on %s", background.first) << ":/new/prefix1/Image/Close@2x.png" << 32 << background.second;
    }
}

// Laid over each background the button shows, a good part of the cross differs from it
// as clearly as text must (WCAG contrast 4.5:1), and the corners stay see-through.
void FormTest::closeImageStandsOut()
{
    QFETCH(QString, path);
    QFETCH(int, side);
    QFETCH(QColor, background);

    QImage cross = QImage(path).convertToFormat(QImage::Format_ARGB32);
    cross.setDevicePixelRatio(1);  // "@2x" in the name gives it 2: compare pixel by pixel
    QCOMPARE(cross.size(), QSize(side, side));
    for (const QPoint corner : {QPoint(0, 0), QPoint(side - 1, 0), QPoint(0, side - 1), QPoint(side - 1, side - 1)})
        QCOMPARE(qAlpha(cross.pixel(corner)), 0);

    QImage shown(cross.size(), QImage::Format_ARGB32);
    shown.fill(background);
    {
        QPainter painter(&shown);
        painter.drawImage(0, 0, cross);
    }
    int covered = 0;
    int standingOut = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (qAlpha(cross.pixel(x, y)) < 128)
                continue;
            ++covered;
            if (contrast(shown.pixel(x, y), background.rgb()) >= 4.5)
                ++standingOut;
        }
    }
    // The middle is drawn, and at least a quarter of the cross stands out (the dark core
    // on light backgrounds, the white outline on dark ones).
    QVERIFY(qAlpha(cross.pixel(side / 2, side / 2)) > 200);
    QVERIFY2(covered >= side * side / 8, qPrintable(QString::number(covered)));
    QVERIFY2(standingOut * 4 >= covered, qPrintable(QStringLiteral("%1 of %2").arg(standingOut).arg(covered)));
}

void FormTest::closeButtonShowsItsCross_data()
{
    QTest::addColumn<bool>("hovered");
    QTest::newRow("plain") << false;
    QTest::newRow("under the mouse (dark-red gradient)") << true;
}

// The close button as the form's style sheets draw it on the title bar: every row of
// the cross has pixels that stand out (WCAG 3:1, as for graphics) from the button's
// background just left of the icon on that row, which is what a player looks at.
void FormTest::closeButtonShowsItsCross()
{
    QFETCH(bool, hovered);

    Form shown;
    shown.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    QToolButton *button = shown.ui.CloseButton;
    button->setAttribute(Qt::WA_UnderMouse, hovered);
    button->update();
    QImage picture = shown.ui.TitleView->grab(button->geometry()).toImage().convertToFormat(QImage::Format_ARGB32);
    picture.setDevicePixelRatio(1);
    QImage cross = QImage(QStringLiteral(":/new/prefix1/Image/Close.png")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(cross.size(), QSize(16, 16));

    const QPoint origin((picture.width() - 16) / 2, (picture.height() - 16) / 2);
    QVERIFY(origin.x() >= 2 && origin.y() >= 0);
    int rowsWithCross = 0;
    int rowsStandingOut = 0;
    for (int y = 0; y < 16; ++y) {
        const QRgb background = picture.pixel(origin.x() - 2, origin.y() + y);
        bool drawn = false;
        bool standsOut = false;
        for (int x = 0; x < 16; ++x) {
            if (qAlpha(cross.pixel(x, y)) < 200)
                continue;
            drawn = true;
            if (contrast(picture.pixel(origin + QPoint(x, y)), background) >= 3.0)
                standsOut = true;
        }
        rowsWithCross += drawn;
        rowsStandingOut += standsOut;
    }
    QVERIFY(rowsWithCross >= 8);
    QCOMPARE(rowsStandingOut, rowsWithCross);
}

void FormTest::translationResource()
{
    const QString path = QStringLiteral(":/i18n/VAZodev_zh_CN.qm");
    QVERIFY(QFile::exists(path));
    QTranslator translator;
    QVERIFY(translator.load(path));
    QCOMPARE(translator.language(), QStringLiteral("zh_CN"));
}

QTEST_MAIN(FormTest)
#include "form_test.moc"
