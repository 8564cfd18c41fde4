#include "controller/Controller.h"
#include "platform/linux/LinuxServices.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavimor"));
    tavimor::real::LinuxServices services;
    tavimor::Controller controller(services.services());
    return app.exec();
}
