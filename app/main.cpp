#include "controller/Controller.h"
#include "platform/linux/LinuxServices.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // libatspi binds its connections to GLib's default main context; Qt's GLib dispatcher
    // would run that context on the main thread and steal the accessibility worker's replies.
    qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavimor"));
    // The program lives in the tray: closing its panel must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    tavimor::real::LinuxServices services;
    tavimor::Controller controller(services.services());
    return app.exec();
}
