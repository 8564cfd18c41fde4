// Widget tests without a display: Qt's offscreen platform, fonts from fontconfig.
#include <QApplication>
#include <QStyleFactory>
#include <gtest/gtest.h>

namespace
{
QtMessageHandler defaultHandler = nullptr;

// The offscreen platform says, at every popup, what it cannot do (grabs, raising windows).
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")) ||
        message.contains(QLatin1String("systemTrayWindowChanged")))
        return;
    defaultHandler(type, context, message);
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
