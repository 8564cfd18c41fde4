#include "tests/support/TestMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

namespace
{

testsupport::TestMain::Options &options()
{
    static testsupport::TestMain::Options chosen;
    return chosen;
}

} // namespace

testsupport::TestMain::TestMain(Options chosen)
{
    options() = std::move(chosen);
}

int main(int argc, char **argv)
{
    // As in the program: Qt's main loop must not run GLib's default main context, on which
    // libatspi hangs its direct connections to applications (see AtspiAccessibility).
    qputenv("QT_NO_GLIB", "1");
    const testsupport::TestMain::Options &chosen = options();
    const std::unique_ptr<QCoreApplication> app = chosen.widgets
                                                      ? std::make_unique<QApplication>(argc, argv)
                                                      : std::make_unique<QCoreApplication>(argc, argv);
    if (chosen.before) {
        if (const std::optional<int> status = chosen.before(argc, argv))
            return *status;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
