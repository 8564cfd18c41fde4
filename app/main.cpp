#include "controller/Controller.h"
#include "platform/linux/LinuxServices.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavimor"));
    // The program lives in the tray: closing its panel must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    tavimor::real::LinuxServices services;
    tavimor::Controller controller(services.services());
    return app.exec();
}
