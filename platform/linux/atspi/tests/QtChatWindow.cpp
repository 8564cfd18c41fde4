// A small chat-like window in Qt Widgets, whose accessibility tree (Qt's own AT-SPI bridge) has
// no Collection interface: the mirror must read it by walking. Labels are its text, a text edit
// its message field; each SIGUSR1 appends a turn, as a chat does when a reply arrives.
//
//   qt_chat_window TITLE

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int signalPipe[2];

// A turn: its text in a box of its own, a line of the transcript.
QWidget *turn(const QString &text)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(text));
    return box;
}

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &c, 1);
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A main window: a top-level frame on the bus (a bare widget is a filler, not a window).
    QMainWindow window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Chat Qt"));
    auto *central = new QWidget;
    window.setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);
    auto *turns = new QWidget;
    auto *turnsLayout = new QVBoxLayout(turns);
    turnsLayout->addWidget(turn(QStringLiteral("Prima risposta dalla finestra Qt")));
    turnsLayout->addWidget(turn(QStringLiteral("Seconda risposta, più lunga della prima")));
    layout->addWidget(turns);
    auto *field = new QTextEdit;
    field->setAccessibleName(QStringLiteral("Messaggio"));
    field->setPlainText(QStringLiteral("bozza"));
    layout->addWidget(field);
    layout->addWidget(new QPushButton(QStringLiteral("Invia")));

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    std::signal(SIGUSR1, onSignal);
    int appended = 0;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char c;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &c, 1);
        turnsLayout->addWidget(turn(QStringLiteral("Turno aggiunto %1").arg(++appended)));
    });

    window.resize(400, 300);
    window.show();
    return app.exec();
}
