#include "controller/Controller.h"

#include "accessibility/AXReader.h"
#include "controller/Diagnostics.h"
#include "controller/StatusTexts.h"
#include "controller/TargetLookup.h"
#include "controller/Text.h"
#include "hotkeys/HotkeyFormat.h"
#include "platform/Log.h"

#include <algorithm>

namespace tavimor
{

using namespace std::chrono_literals;

Controller::Controller(platform::Services services)
    : services_(std::move(services)), self_(std::make_shared<Controller *>(this))
{
    // 1. Settings, loaded from the store.
    settings_ = std::make_unique<Settings>(*services_.defaults);

    // 2. Observable fields.
    setStatus(status::ready);
    setIsListening(false);
    setPartialText(QString());
    setAxTrusted(services_.permissions->isAccessibilityTrusted());

    // 3. Speech output, dictation and the hot-key center.
    speaker_ = std::make_unique<Speaker>(*services_.synthesizer, *services_.languages);
    dictation_ = std::make_unique<Dictation>(*services_.recognition, *services_.audio, *services_.mainLoop);
    dictation_->setInterruptedHandler([w = weak()](const QString &why) {
        if (auto *c = lock(w))
            c->dictationInterrupted(why);
    });
    hotkeys_ = std::make_unique<HotkeyCenter>(*services_.hotkeys, *services_.mainLoop);

    // Speech dropped unheard because the service cannot be reached (or went away under it)
    // must not leave "Lettura in corso…" on screen.
    {
        const Weak w = weak();
        speaker_->synth().setUnavailableHandler([w] {
            auto *c = lock(w);
            if (!c)
                return;
            const bool reachable = c->speaker_->synth().isAvailable();
            qCWarning(log::controller, "speech dropped unheard: the speech service %s",
                      reachable ? "went away while reading" : "cannot be reached");
            c->showNotice(reachable ? status::speechStopped : status::speechUnavailable);
        });
    }

    // 4. The accessibility queue, and text delivery's worker.
    deliveryQueue_ = services_.makeSerialQueue(deliveryQueueLabel);
    queue_ = services_.makeSerialQueue(queueLabel);

    // 5. The remaining fields.
    changedAt_ = services_.clock->now();
    platform::Accessibility *ax = services_.accessibility;
    platform::InputSynthesizer *input = services_.accessibilityInput;
    focusInput_ = [ax, input](const platform::RunningApp &chat) {
        return AXReader::focusInput(*ax, *input, chat);
    };

    // 6. Speech rate.
    speaker_->setRate(float(settings_->rate.get()));

    // 7. Settings subscriptions; each holds the Controller weakly.
    const Weak w = weak();
    cancellables_.push_back(settings_->rate.subscribe([w](const double &rate) {
        if (auto *c = lock(w))
            c->speaker_->setRate(float(rate));
    }));
    cancellables_.push_back(settings_->target.subscribeChanges([w](const TargetApp &target) {
        if (auto *c = lock(w)) {
            qCInfo(log::controller).noquote() << "chat application chosen:" << displayName(target);
            c->userActed();
            c->resetReadingMemory();
            c->chatDocuments_.clear(); // found for the other chat
            c->pausedWindow_ = 0;
        }
    }));
    cancellables_.push_back(settings_->autoRead.subscribeChanges([w](const bool &on) {
        if (auto *c = lock(w)) {
            qCInfo(log::controller, "automatic reading %s", on ? "on" : "off");
            c->userActed();
            if (on)
                c->resetReadingMemory();
        }
    }));
    // The pair (hotkey, customStamp): a change of either re-installs the hot keys for the
    // preset in force; the current pair is delivered at once, so they are registered now.
    cancellables_.push_back(settings_->hotkey.subscribe([w](const HotkeyPreset &preset) {
        if (auto *c = lock(w))
            c->installHotkeys(preset);
    }));
    cancellables_.push_back(settings_->customStamp.subscribeChanges([w](const qint64 &) {
        if (auto *c = lock(w))
            c->installHotkeys(c->settings_->hotkey.get());
    }));

    // A setting the disk refused is still in force; the user hears why it will not last.
    cancellables_.push_back(settings_->notSaved.subscribe([w](const QString &why) {
        if (auto *c = lock(w))
            c->setStatus(status::settingsNotSaved(why));
    }));

    // The recogniser's model loads in the background, ahead of the first dictation.
    cancellables_.push_back(settings_->dictationLocale.subscribe([w](const QString &locale) {
        if (auto *c = lock(w))
            c->dictation_->prepare(locale);
    }));

    // 8. Permission requests; their answers show up later as failed dictation starts.
    services_.permissions->requestSpeechRecognition();
    services_.permissions->requestMicrophone();

    // 9. The watcher's timer, last.
    timer_ = services_.mainLoop->startRepeating(500ms, [w] {
        if (auto *c = lock(w))
            c->tick();
    });
}

Controller::~Controller()
{
    // Callbacks still queued somewhere find nothing from here on.
    self_.reset();
}

Controller *Controller::lock(const Weak &weak)
{
    auto strong = weak.lock();
    return strong ? *strong : nullptr;
}

void Controller::setStatus(const QString &text)
{
    routineStatus_ = text;
    if (noticeUntil_ && services_.clock->now() < *noticeUntil_) {
        routinePending_ = true;
        return;
    }
    noticeUntil_.reset();
    routinePending_ = false;
    display(text);
}

void Controller::showNotice(const QString &text)
{
    qCInfo(log::controller).noquote() << "notice:" << text;
    noticeUntil_ = services_.clock->now() + noticeHold;
    routinePending_ = false;
    display(text);
    // When the hold ends, what the program found meanwhile is shown; if nothing came, the
    // notice stays until something does.
    const quint64 serial = ++noticeSerial_;
    const Weak w = weak();
    services_.mainLoop->postDelayed(noticeHold, [w, serial] {
        auto *c = lock(w);
        if (!c || c->noticeSerial_ != serial || !c->noticeUntil_)
            return;
        c->noticeUntil_.reset();
        if (std::exchange(c->routinePending_, false))
            c->display(c->routineStatus_);
    });
}

void Controller::userActed()
{
    noticeUntil_.reset();
    routinePending_ = false;
}

void Controller::display(const QString &text)
{
    changed.notify();
    status_ = text;
}

void Controller::setIsListening(bool value)
{
    changed.notify();
    isListening_ = value;
}

void Controller::setPartialText(const QString &text)
{
    changed.notify();
    partialText_ = text;
}

void Controller::setAxTrusted(bool value)
{
    changed.notify();
    axTrusted_ = value;
}

void Controller::resetReadingMemory()
{
    awaitingReply_ = false;
    baselineDone_ = false;
    spoken_.clear();
    lastHash_ = 0;
}

void Controller::installHotkeys(HotkeyPreset preset)
{
    userActed();
    const HotkeyCombos combos = settings_->combos(preset);
    const Weak w = weak();
    std::vector<HotkeyEntry> entries{
        {talkId, combos.talk,
         [w] {
             if (auto *c = lock(w))
                 c->toggleTalk();
         }},
        {stopId, combos.stop,
         [w] {
             if (auto *c = lock(w))
                 c->stopReading();
         }},
    };
    const int registered = hotkeys_->install(entries);
    const HotkeyState state = registered == int(entries.size()) ? HotkeyState::registered
                              : hotkeys_->available()           ? HotkeyState::taken
                                                                : HotkeyState::unavailable;
    if (state != hotkeyState_) {
        changed.notify();
        hotkeyState_ = state;
    }
    if (state == HotkeyState::registered)
        return;

    QString text = status::hotkeysUnavailable;
    if (state == HotkeyState::taken) {
        // Named as the panel shows them; a recorded combination by the label it was recorded with.
        const bool custom = preset == HotkeyPreset::custom;
        QStringList labels, commands;
        if (!hotkeys_->isRegistered(talkId)) {
            labels << (custom ? HotkeyFormat::displayLabel(settings_->talkLabel.get())
                              : HotkeyFormat::comboLabel(combos.talk));
            commands << QStringLiteral("--talk");
        }
        if (!hotkeys_->isRegistered(stopId)) {
            labels << (custom ? HotkeyFormat::displayLabel(settings_->stopLabel.get())
                              : HotkeyFormat::comboLabel(combos.stop));
            commands << QStringLiteral("--stop");
        }
        text = status::hotkeysTaken(labels, commands);
    }
    // After the current main-thread work, so that at start-up it follows "Pronto".
    services_.mainLoop->post([w, text] {
        if (auto *c = lock(w))
            c->showNotice(text);
    });
}

void Controller::tick()
{
    setAxTrusted(services_.permissions->isAccessibilityTrusted());
    if (!settings_->autoRead.get() || !axTrusted_ || isListening_ || polling_)
        return;

    const std::vector<platform::RunningApp> windows = services_.workspace->runningApplications();
    const auto target = findTarget(windows);
    if (!target) {
        noChatWindow(windows);
        return;
    }
    pausedWindow_ = 0;
    attach(*target);
    readChat(*target);
}

// The chat's window is not among the desktop's: closed, or a tab of it hidden for a while.
void Controller::noChatWindow(const std::vector<platform::RunningApp> &windows)
{
    const bool paused = pausedWindow_ != 0 && std::any_of(windows.begin(), windows.end(), [&](const auto &w) {
                            return w.window == pausedWindow_;
                        });
    if (!paused) {
        if (attachedPID_ != 0)
            qCInfo(log::controller).noquote() << displayName(settings_->target.get()) << "closed";
        awaitingReply_ = false;
        pausedWindow_ = 0;
        baselineDone_ = false;
        attachedPID_ = 0;
        attachedWindow_ = 0;
    }
    setStatus(status::notOpen(displayName(settings_->target.get())));
    scanBrowsers(windows);
}

// Starts watching the chat's window when it is another than the one watched so far.
void Controller::attach(const platform::RunningApp &chat)
{
    const qint32 pid = chat.processIdentifier;
    if (pid == attachedPID_ && chat.window == attachedWindow_)
        return;
    qCInfo(log::controller).nospace()
        << "watching the chat's window 0x" << Qt::hex << chat.window << Qt::dec << " of process " << pid
        << " (class " << chat.windowClass << ", instance " << chat.windowInstance
        << (chat.documentSites.isEmpty() ? ")" : ", a tab on its site)");
    qCDebug(log::controller) << "its title:" << chat.title;
    attachedPID_ = pid;
    attachedWindow_ = chat.window;
    baselineDone_ = false;
    // The accessibility service may only be used from the queue; the wake is queued
    // ahead of the read, so the read sees the woken tree.
    platform::Accessibility *ax = services_.accessibility;
    queue_->submit([ax, pid] { AXReader::enableManual(*ax, pid); });
}

// Reads the chat's lines on the accessibility queue and hands them to the main thread.
void Controller::readChat(const platform::RunningApp &target)
{
    polling_ = true;
    const Weak w = weak();
    platform::Accessibility *ax = services_.accessibility;
    platform::MainLoop *mainLoop = services_.mainLoop;
    queue_->submit([w, ax, chat = target, mainLoop] {
        // A chat in a browser tab: the user may have shown another tab since it was found.
        if (!chat.documentSites.isEmpty() && !AXReader::isShown(*ax, chat)) {
            const platform::Accessibility::Link link = ax->link();
            mainLoop->post([w, window = chat.window, link] {
                if (auto *c = lock(w)) {
                    c->polling_ = false;
                    // A lost or restarted accessibility service says so instead.
                    if (c->isListening_ || c->followLink(link, true))
                        c->lostChatDocument(window);
                }
            });
            return;
        }
        AXReader::LimitsHit limits;
        const QStringList lines = AXReader::readLines(*ax, chat, &limits);
        qCDebug(log::controller) << "read" << lines.size()
                                 << "lines, the last:" << lines.value(lines.size() - 1);
        // Nothing read because the chat did not answer is not a chat without readable text.
        const bool unanswered = lines.isEmpty() && ax->lastPassStalled();
        const platform::Accessibility::Link link = ax->link();
        mainLoop->post(
            [w, reading = prepare(lines, limits), unanswered, link, readNothing = lines.isEmpty()] {
                // A dictation began while the read was under way: its result is dropped, so that it
                // neither speaks into the microphone nor replaces the listening status. The first
                // tick after the dictation reads again.
                if (auto *c = lock(w); c && !c->isListening_ && c->followLink(link, readNothing)) {
                    if (unanswered) {
                        c->chatNotAnswering();
                    } else {
                        if (!std::exchange(c->chatAnswering_, true))
                            qCInfo(log::controller, "the chat answers again");
                        c->handle(reading);
                    }
                }
                if (auto *c = lock(w))
                    c->polling_ = false;
            });
    });
}

bool Controller::followLink(const platform::Accessibility::Link &link, bool readNothing)
{
    if (!link.up) {
        if (routineStatus_ != status::accessibilityLost)
            qCWarning(log::controller) << "the accessibility service cannot be reached";
        setStatus(status::accessibilityLost);
        return false;
    }
    if (link.generation != axGeneration_) {
        // A restarted service: what is on screen now is a new baseline, never read aloud.
        if (axGeneration_ != 0) {
            qCInfo(log::controller) << "the accessibility service was restarted: reading again";
            baselineDone_ = false;
            axRestarted_ = true;
        }
        axGeneration_ = link.generation;
    }
    if (axRestarted_ && readNothing) {
        setStatus(status::accessibilityRestarted(displayName(settings_->target.get())));
        return false;
    }
    axRestarted_ = false;
    return true;
}

void Controller::stopReading()
{
    userActed();
    qCInfo(log::controller, "reading stopped");
    speaker_->synth().stopSpeakingImmediately();
    setStatus(status::readingStopped);
}

void Controller::saveDiagnostics()
{
    userActed();
    const QString name = displayName(settings_->target.get());
    const auto target = findTarget();
    if (!target) {
        showNotice(status::openFirst(name));
        return;
    }
    const qint32 pid = target->processIdentifier;
    platform::Accessibility *ax = services_.accessibility;
    queue_->submit([ax, pid] { AXReader::enableManual(*ax, pid); });
    setStatus(status::diagnosticsRunning);

    const Weak w = weak();
    platform::Services services = services_;
    queue_->submit([w, services, chat = *target, name] {
        // Give the woken tree time to fill before it is read.
        services.workerSleeper->sleepFor(std::chrono::milliseconds(2000));
        const QString dump = AXReader::dump(*services.accessibility, chat);
        const QStringList lines = AXReader::readLines(*services.accessibility, chat);
        const QString text = diagnostics::report(name, services.clock->wallNow(), lines, dump);
        const QString path = diagnostics::filePath(services.files->desktopDir(), name);
        const QString error = services.files->replace(path, text.toUtf8());
        services.mainLoop->post([w, error, path] {
            auto *c = lock(w);
            if (!c)
                return;
            if (error.isEmpty()) {
                qCInfo(log::controller).noquote() << "diagnostics saved to" << path;
                c->showNotice(status::diagnosticsSaved);
            } else {
                qCWarning(log::controller).noquote() << "diagnostics not saved to" << path << ":" << error;
                c->showNotice(status::diagnosticsNotSaved(error));
            }
        });
    });
}

void Controller::requestAccessibility()
{
    userActed();
    qCInfo(log::controller, "accessibility requested");
    services_.permissions->promptForAccessibility();
    services_.permissions->openAccessibilitySettings();
}

std::optional<platform::RunningApp> Controller::findTarget()
{
    return findTarget(services_.workspace->runningApplications());
}

std::optional<platform::RunningApp> Controller::findTarget(const std::vector<platform::RunningApp> &windows)
{
    return lookup::findTarget(settings_->target.get(), windows, chatDocuments_);
}

void Controller::scanBrowsers(const std::vector<platform::RunningApp> &windows)
{
    if (scanning_)
        return;
    const TargetApp target = settings_->target.get();
    const QStringList sites = lookup::chatSites(target);
    std::vector<platform::RunningApp> browsers;
    QSet<qint32> pids;
    QList<qint32> wake;
    for (const auto &window : windows) {
        if (window.window == 0 || !lookup::isBrowserWindow(window))
            continue;
        browsers.push_back(window);
        browsers.back().documentSites = sites;
        pids.insert(window.processIdentifier);
        if (!wokenBrowsers_.contains(window.processIdentifier) && !wake.contains(window.processIdentifier))
            wake << window.processIdentifier;
    }
    wokenBrowsers_ = pids; // a browser that quit is woken again if its pid comes back
    if (browsers.empty()) {
        chatDocuments_.clear();
        return;
    }

    scanning_ = true;
    const Weak w = weak();
    platform::Accessibility *ax = services_.accessibility;
    platform::MainLoop *mainLoop = services_.mainLoop;
    queue_->submit([w, ax, mainLoop, browsers = std::move(browsers), wake, target] {
        // A browser's tree sleeps until asked for: the first scan after the wake may find
        // nothing yet, the next ones will.
        for (const qint32 pid : wake)
            AXReader::enableManual(*ax, pid);
        QSet<quint64> found;
        for (const auto &browser : browsers) {
            if (AXReader::isShown(*ax, browser))
                found.insert(browser.window);
        }
        qCDebug(log::controller) << "browser windows showing the chat's site:" << found.size() << "of"
                                 << browsers.size();
        mainLoop->post([w, found, target] {
            if (auto *c = lock(w)) {
                c->scanning_ = false;
                if (c->settings_->target.get() == target)
                    c->chatDocuments_ = found;
            }
        });
    });
}

void Controller::lostChatDocument(quint64 window)
{
    qCInfo(log::controller).nospace()
        << "the chat's window 0x" << Qt::hex << window << " shows another page or tab: paused";
    chatDocuments_.remove(window);
    pausedWindow_ = window;
    // A dictation that began meanwhile keeps its status.
    if (!isListening_)
        setStatus(status::notOpen(displayName(settings_->target.get())));
}

} // namespace tavimor
