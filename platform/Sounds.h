#pragma once

namespace tavimor::platform
{

enum class Cue {
    listening, // dictation started
    stopped,   // dictation finished
};

// Short feedback sounds; playing never blocks the caller.
class Sounds
{
public:
    virtual ~Sounds() = default;
    virtual void beep() = 0;
    virtual void play(Cue cue) = 0;
};

} // namespace tavimor::platform
