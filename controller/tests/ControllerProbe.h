#pragma once

#include "controller/Controller.h"

namespace tavimor
{

// Test access to the Controller's private memory.
struct ControllerProbe {
    Controller &c;
    SpokenMemory &memory() { return c.spoken_; }
    QStringList &ownTexts() { return c.ownTexts_; }
    int talkTasks() const { return c.talkTasks_; }
    bool &baselineDone() { return c.baselineDone_; }
    qint64 &lastHash() { return c.lastHash_; }
    QString &lastChunk() { return c.lastChunk_; }
    qint32 &attachedPID() { return c.attachedPID_; }
    bool &polling() { return c.polling_; }
    platform::Instant &changedAt() { return c.changedAt_; }
    std::optional<platform::RunningApp> &previousApp() { return c.previousApp_; }
    Speaker &speaker() { return *c.speaker_; }
    // A read handed to reply selection as the watcher does: prepared first.
    void handle(const QStringList &lines, AXReader::LimitsHit limits = {})
    {
        c.handle(Controller::prepare(lines, limits));
    }
    void markSpoken(const QString &line) { c.markSpoken(line); }
    static QString norm(const QString &s) { return Controller::norm(s); }
    static QString merge(const QStringList &pieces) { return Controller::merge(pieces); }
    // The observable state as a dictation or a read would set it, announced as usual.
    void setStatus(const QString &text) { c.setStatus(text); }
    void setIsListening(bool value) { c.setIsListening(value); }
    void setPartialText(const QString &text) { c.setPartialText(text); }
};

} // namespace tavimor
