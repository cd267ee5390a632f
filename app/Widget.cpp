#include "app/Widget.h"
#include "ui_Widget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTabBar>

#include "api/APIHelp.h"
#include "platform/FileReplace.h"
#include "state/AccountStore.h"

namespace {
// Only the title strip moves the window.
constexpr int DragStripHeight = 40;
}

Widget::Widget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::Widget)
    , dragging(false)
    , dragOffset(0, 0)
    , api(new APIHelp(nullptr))
    , accounts(new AccountStore)
    , webPage(nullptr)
    , packageNames({QStringLiteral("LumoraZave.zip"), QStringLiteral("emotion.zip"),
                    QStringLiteral("flower.zip"), QStringLiteral("level.zip"),
                    QStringLiteral("prop.zip"), QStringLiteral("seal.zip")})
    , updating(false)
    , updateKind(0)
{
    ui->setupUi(this);
    connect(ui->CloseButton, SIGNAL(clicked()), this, SLOT(close()));

    setWindowFlags(windowFlags() | Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_TranslucentBackground);

    ui->MainTab->tabBar()->hide();
    ui->MainTab->setCurrentIndex(0);

    appDir.setPath(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    // Files in use that the last update moved aside (Windows) are free now.
    platform::removeReplacedLeftovers(QCoreApplication::applicationDirPath());

    // The web page that carries downloads is created by downloadPackage(): the everyday
    // road (a current client) never downloads and should not pay for the web engine.

    connect(api, SIGNAL(APIInfo(QStringList)), this, SLOT(InfoCheck(QStringList)));
    api->GetPCCode();  // answers synchronously: machineCode is set when it returns

    accounts->load();
    if (!accounts->apiPath.isEmpty())
        api->baseUrl = accounts->apiPath;

    api->getLastedVersion();
    fillAccountBox();
}

Widget::~Widget()
{
    delete ui;
}

void Widget::mousePressEvent(QMouseEvent *event)
{
    dragOffset = event->pos();
    // The second press of a double-click arrives as MouseButtonDblClick: no drag.
    if (event->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonPress) {
        dragging = true;
        dragOffset = event->globalPos() - frameGeometry().topLeft();
    }
}

void Widget::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging) {
        event->ignore();
        return;
    }
    if (event->pos().y() <= DragStripHeight)
        move(event->globalPos() - dragOffset);
}

void Widget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = false;
        event->accept();
    }
}

void Widget::closeEvent(QCloseEvent *event)
{
    // An update writes into the install folder: closing now would leave it half done.
    if (updating)
        event->ignore();
}
