#pragma once

#include <QLoggingCategory>

namespace tavimor::log
{

// One logging category per subsystem, written to standard error (the journal when the desktop
// starts the program). At the default level each category says one line per failure and per
// state change a user would ask about; QT_LOGGING_RULES="tavimor.*.debug=true" adds the detail.
// Dictated text, reply text and clipboard contents are never logged above debug.
#define TAVIMOR_LOG_CATEGORY(function, name)                                                                 \
    inline const QLoggingCategory &function()                                                                \
    {                                                                                                        \
        static const QLoggingCategory category(name, QtInfoMsg);                                             \
        return category;                                                                                     \
    }

TAVIMOR_LOG_CATEGORY(controller, "tavimor.controller")
TAVIMOR_LOG_CATEGORY(accessibility, "tavimor.accessibility")
TAVIMOR_LOG_CATEGORY(speech, "tavimor.speech")
TAVIMOR_LOG_CATEGORY(dictation, "tavimor.dictation")
TAVIMOR_LOG_CATEGORY(delivery, "tavimor.delivery")
TAVIMOR_LOG_CATEGORY(hotkeys, "tavimor.hotkeys")
TAVIMOR_LOG_CATEGORY(settings, "tavimor.settings")
TAVIMOR_LOG_CATEGORY(ui, "tavimor.ui")
TAVIMOR_LOG_CATEGORY(app, "tavimor.app") // start, single instance, the commands on the session bus

#undef TAVIMOR_LOG_CATEGORY

} // namespace tavimor::log
