// The install record as the window reads it (PackageUpdate writes it after an install).
#include "app/Widget.h"
#include "ui_Widget.h"

#include <QCoreApplication>
#include <QSettings>

#include <memory>

#include "platform/InstallRecordStore.h"
#include "state/InstallRecord.h"

void Widget::readInstallRecord()
{
    const std::unique_ptr<QSettings> store = platform::openInstallRecord();
    ::readInstallRecord(*store, installed);
    // The install folder is always the launcher's own; a stored "LMPath" is not trusted.
    installed.installPath = QCoreApplication::applicationDirPath();
    if (ui.isBuilt())
        ui->UserPathBox->setText(installed.installPath);
}
