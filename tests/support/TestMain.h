#pragma once

// The one main of the test programs that need a Qt application object (target
// tavimor_test_main): it makes the application as the program does, then runs the tests in it.

#include <functional>
#include <optional>

namespace testsupport
{

// What a test program asks of the shared main: declare at most one, at namespace scope.
//   const testsupport::TestMain testMain({.widgets = true});
class TestMain
{
public:
    struct Options {
        // A QApplication (clipboard, windows, styles) instead of a QCoreApplication.
        bool widgets = false;
        // Runs once the application exists, before any test. A status it gives ends the program
        // there instead of running the tests: the binary started again as a helper process of
        // its own tests, a service that is missing, a harness that runs no tests at all.
        std::function<std::optional<int>(int argc, char **argv)> before;
    };

    explicit TestMain(Options options);
};

} // namespace testsupport
