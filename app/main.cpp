#include "platform/linux/LinuxServices.h"
#include "ui/TavimorApp.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    // libatspi binds its connections to GLib's default main context; Qt's GLib dispatcher
    // would run that context on the main thread and steal the accessibility worker's replies.
    qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavimor"));
    // The panel is drawn for Fusion's light controls, whatever the desktop's Qt style.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    tavimor::real::LinuxServices services;
    tavimor::TavimorApp tavimor(services.services());
    const int code = QApplication::exec();
    // "Esci" ends the process at once. Every setting was written when it changed, so there is
    // nothing to save, and a worker blocked in a read of the chat window or in the diagnostics
    // wait must not hold the exit up.
    std::fflush(nullptr);
    std::_Exit(code);
}
