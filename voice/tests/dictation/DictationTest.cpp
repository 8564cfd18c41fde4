/*
 * Drives Dictation through fakes of the recogniser, the audio engine and the main loop, on a
 * virtual clock that the tests advance. The fixture starts and stops a dictation and records the
 * running texts, the final text and its arrival time. A test plays the recogniser or the capture
 * thread by calling the handlers that the fakes kept; these only post, so their effect shows once
 * the loop runs. Parameterised suites cover timelines, failed starts and the on-device choice, and
 * single tests cover long waits, interruptions, overlapping dictations and destruction.
 */
#include "voice/Dictation.h"
#include "platform/fake/FakeServices.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

using namespace std::chrono_literals;
using tavimor::Dictation;
using tavimor::DictationError;
using namespace tavimor::fake;

namespace
{

// Both texts repeat the literals of description() on purpose: a change of wording there must be
// made here too.
const QString kNotAvailable = QStringLiteral("Riconoscimento vocale non disponibile per questa lingua");
const QString kNoMicrophone = QStringLiteral("Microfono non disponibile");

class DictationTest : public ::testing::Test
{
protected:
    DictationTest()
    {
        // Only "it-IT" gets a recogniser, so a start with another locale takes the path where none
        // can be made.
        recognition.recognizers["it-IT"] = recognizer;
        dictation = std::make_unique<Dictation>(recognition, audio, loop);
    }

    // An empty return means success, hence ASSERT_FALSE(start()) wherever a dictation is expected
    // to run.
    std::optional<tavimor::DictationStartFailure> start(const QString &locale = "it-IT", bool onDevice = true)
    {
        return dictation->start(locale, onDevice, [this](const QString &t) { partials << t; });
    }

    // Stops and records the returned text and when it arrived.
    void stop()
    {
        stopCalledAt = clock.elapsed();
        dictation->stop([this](const QString &t) {
            result = t;
            resultAt = clock.elapsed();
        });
    }

    // Needs a result: resultAt is empty until the callback of stop has run, so check `result`
    // first.
    std::chrono::milliseconds sinceStop() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(*resultAt - stopCalledAt);
    }

    FakeClock clock;
    FakeMainLoop loop{clock};
    FakeSpeechRecognition recognition;
    std::shared_ptr<FakeSpeechRecognizer> recognizer = std::make_shared<FakeSpeechRecognizer>();
    FakeAudioEngine audio;
    // Declared after the fakes so that it is destroyed before them: its destructor still calls the
    // audio engine, which it holds by reference.
    std::unique_ptr<Dictation> dictation;

    QStringList partials;
    std::optional<QString> result;
    std::optional<std::chrono::nanoseconds> resultAt;
    std::chrono::nanoseconds stopCalledAt{};
};

// A timeline of a dictation, in virtual milliseconds from a successful start.
struct Deliver {
    std::optional<QString> text; // none: the recogniser reports an error
};
// Carries no data; its place in the variant is what tells the test to stop.
struct Stop {
};
struct Step {
    // Counted from the start, not from the previous step, so steps must be listed in ascending
    // order.
    int atMs;
    std::variant<Deliver, Stop> what;
};
struct TimelineCase {
    // Also becomes the suffix of the test name, so it must be unique within the suite and made of
    // letters and digits.
    const char *name;
    std::vector<Step> steps;
    QStringList partials;
    QString result;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the case.
void PrintTo(const TimelineCase &c, std::ostream *os)
{
    *os << c.name;
}

// DictationTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class DictationTimeline : public DictationTest, public ::testing::WithParamInterface<TimelineCase>
{
};

TEST_P(DictationTimeline, DeliversWholeTextsAndReturnsTheLastBeforeTheEndOfTheWait)
{
    const TimelineCase &c = GetParam();
    ASSERT_FALSE(start());
    const auto handler = recognizer->handler;
    for (const Step &step : c.steps) {
        // Turns the absolute time of the step into the distance from now: with the clock at 200, a
        // step at 500 advances by 300 ms.
        loop.advance(std::chrono::milliseconds(step.atMs) -
                     std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()));
        if (const auto *d = std::get_if<Deliver>(&step.what)) {
            handler(d->text);
        } else {
            stop();
        }
    }
    loop.advance(5s);

    EXPECT_EQ(partials, c.partials);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.result);
    // The fake's task counts as finished here, so the first check after the wait takes the text
    // without polling.
    EXPECT_EQ(sinceStop(), 800ms);
}

// With a stop at 200 the text is read at 1000. A result at 999 is posted before the read and
// counts; for a step at 1000 the loop first advances to 1000, which runs the read, and the handler
// is called after it, so that result is dropped. The case with the shorter text shows that the
// latest result replaces the earlier one whatever its length.
INSTANTIATE_TEST_SUITE_P(
    Cases, DictationTimeline,
    ::testing::Values(
        TimelineCase{"WholeRunningTranscripts",
                     {{100, Deliver{"ciao"}},
                      {200, Deliver{"ciao come"}},
                      {300, Deliver{"ciao come stai"}},
                      {400, Stop{}}},
                     {"ciao", "ciao come", "ciao come stai"},
                     "ciao come stai"},
        TimelineCase{"NoSpeechAtAll", {{1500, Stop{}}}, {}, ""},
        TimelineCase{"ResultsDuringTheWaitCount",
                     {{100, Deliver{"a"}}, {200, Stop{}}, {500, Deliver{"a b"}}, {999, Deliver{"a b c"}}},
                     {"a", "a b", "a b c"},
                     "a b c"},
        TimelineCase{"ResultsAfterTheReadAreIgnored",
                     {{100, Deliver{"x"}}, {200, Stop{}}, {1000, Deliver{"x y"}}, {1500, Deliver{"x y z"}}},
                     {"x"},
                     "x"},
        TimelineCase{"ErrorsAreIgnored",
                     {{100, Deliver{"hello"}}, {150, Deliver{std::nullopt}}, {200, Stop{}}},
                     {"hello"},
                     "hello"},
        TimelineCase{"AShorterLaterTextStillWins",
                     {{100, Deliver{"to be or"}}, {200, Deliver{"tobe"}}, {300, Stop{}}},
                     {"to be or", "tobe"},
                     "tobe"}),
    [](const auto &param) { return std::string(param.param.name); });

// Calling the handler directly stands for the recogniser's own thread: partial must not run inside
// that call, only from the job it posted.
TEST_F(DictationTest, ResultsReachPartialOnlyThroughTheMainLoop)
{
    ASSERT_FALSE(start());
    recognizer->handler(QStringLiteral("ciao"));
    EXPECT_TRUE(partials.isEmpty());
    loop.runPending();
    EXPECT_EQ(partials, QStringList{"ciao"});
}

TEST_F(DictationTest, StartCapturesIntoTheRequestOfTheTask)
{
    ASSERT_FALSE(start());
    // The removal comes first even on a fresh object, because start clears any tap without asking
    // whether there is one.
    EXPECT_EQ(audio.calls, (QStringList{"removeTap", "installTap 1024", "prepare", "start"}));
    EXPECT_TRUE(audio.running);
    ASSERT_TRUE(recognizer->lastRequest);
    EXPECT_TRUE(recognizer->lastRequest->partial);
    EXPECT_EQ(recognizer->taskRequest, recognizer->lastRequest);

    ASSERT_TRUE(audio.tap);
    // One captured buffer must reach the request exactly once, and that request is the one the
    // task was started with.
    audio.tap(tavimor::platform::AudioBuffer{std::vector<qint16>(1024, 0), 16000});
    EXPECT_EQ(recognizer->lastRequest->buffers, 1);
}

TEST_F(DictationTest, StopWaitsWithoutBlockingTheMainLoopAndThenCancels)
{
    ASSERT_FALSE(start());
    // Forgets the calls made by start, so the next check sees those of stop alone.
    audio.calls.clear();
    stop();
    EXPECT_EQ(audio.calls, (QStringList{"stop", "removeTap"}));
    EXPECT_TRUE(recognizer->lastRequest->ended);

    bool otherWorkRan = false;
    loop.post([&] { otherWorkRan = true; });
    // One millisecond short of the wait: other jobs have run, but the text is not handed over and
    // the task may still deliver.
    loop.advance(799ms);
    EXPECT_TRUE(otherWorkRan);
    EXPECT_FALSE(result);
    EXPECT_FALSE(recognizer->lastTask->cancelled);

    // At 800 ms the delayed check posts the read, and the same advance runs it; the task is
    // cancelled just before the text is handed out.
    loop.advance(1ms);
    EXPECT_TRUE(result);
    EXPECT_TRUE(recognizer->lastTask->cancelled);
}

// Each kind of failed start: what it leaves behind, and the stop that may follow it.
struct FailedStartCase {
    const char *name;
    QString locale;
    bool available;
    // start demands a rate above zero, so 0 and -1 both count as no microphone.
    double sampleRate;
    std::optional<QString> engineError;
    // None when the engine itself refused; the description is then the engine's own text.
    std::optional<DictationError> error;
    QString description;
    // False when start gives up on the recogniser, since the request is made only after both
    // recogniser checks.
    bool requestMade;
    // Empty unless start gets past the sample rate check, because the tap is touched only after
    // it.
    QStringList engineCalls; // during the start
};

void PrintTo(const FailedStartCase &c, std::ostream *os)
{
    *os << c.name;
}

class DictationFailedStart : public DictationTest, public ::testing::WithParamInterface<FailedStartCase>
{
};

// A failed start leaves no task but may leave a request and a tap. The stop that follows must
// clean up both and still answer, with an empty text and after the full wait, so that callers can
// treat each start alike.
TEST_P(DictationFailedStart, LeavesWhatItHadDoneAndStopStillWaits)
{
    const FailedStartCase &c = GetParam();
    recognizer->available = c.available;
    audio.sampleRate = c.sampleRate;
    audio.startError = c.engineError;

    const auto failure = start(c.locale);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, c.error);
    EXPECT_EQ(failure->description, c.description);
    EXPECT_EQ(audio.calls, c.engineCalls);
    EXPECT_FALSE(audio.running);
    EXPECT_EQ(bool(recognizer->lastRequest), c.requestMade);
    EXPECT_FALSE(recognizer->handler) << "no recognition task may start";

    audio.calls.clear();
    stop();
    // The engine is not running, so stop skips engine_.stop() and only removes the tap.
    EXPECT_EQ(audio.calls, QStringList{"removeTap"});
    EXPECT_FALSE(audio.tap);
    if (c.requestMade) {
        EXPECT_TRUE(recognizer->lastRequest->ended);
    }
    loop.advance(5s);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "");
    EXPECT_EQ(sinceStop(), 800ms);
}

// The cases follow the order of the checks in start: recogniser missing, recogniser unavailable,
// no usable input, engine refusing. Only the last reaches the engine calls.
INSTANTIATE_TEST_SUITE_P(
    Cases, DictationFailedStart,
    ::testing::Values(
        FailedStartCase{"NoRecognizerForTheLocale",
                        "xx-XX",
                        true,
                        16000,
                        std::nullopt,
                        DictationError::notAvailable,
                        kNotAvailable,
                        false,
                        {}},
        FailedStartCase{"RecognizerNotAvailable",
                        "it-IT",
                        false,
                        16000,
                        std::nullopt,
                        DictationError::notAvailable,
                        kNotAvailable,
                        false,
                        {}},
        FailedStartCase{
            "NoInput", "it-IT", true, 0, std::nullopt, DictationError::noMicrophone, kNoMicrophone, true, {}},
        FailedStartCase{"NegativeSampleRate",
                        "it-IT",
                        true,
                        -1,
                        std::nullopt,
                        DictationError::noMicrophone,
                        kNoMicrophone,
                        true,
                        {}},
        FailedStartCase{"EngineRefuses",
                        "it-IT",
                        true,
                        16000,
                        QStringLiteral("Device or resource busy"),
                        std::nullopt,
                        QStringLiteral("Device or resource busy"),
                        true,
                        {"removeTap", "installTap 1024", "prepare", "start"}}),
    [](const auto &param) { return std::string(param.param.name); });

// A recogniser that knows why it cannot serve says what to do; only that text changes.
TEST_F(DictationTest, ARecogniserThatCannotServeSaysWhy)
{
    const QString missing = QStringLiteral("per il francese serve il modello vocale: scaricalo dal pannello");
    const QString damaged = QStringLiteral("il modello vocale ggml-base.bin è danneggiato");
    // First path: no recogniser can be made, and the reason comes from the recognition service,
    // asked by locale.
    recognition.reasons["fr-FR"] = missing;
    auto failure = start("fr-FR");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, DictationError::notAvailable);
    EXPECT_EQ(failure->description, missing);

    // Second path: the recogniser exists but is unavailable, and gives the reason itself.
    recognizer->available = false;
    recognizer->reason = damaged;
    failure = start("it-IT");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, DictationError::notAvailable);
    EXPECT_EQ(failure->description, damaged);
    EXPECT_TRUE(audio.calls.isEmpty()) << "nothing is captured";
}

// Whisper decodes the whole dictation once more at its end, which may outlast the 0.8 s.
TEST_F(DictationTest, StopWaitsForTheLastResultOfARecogniserStillAtWork)
{
    const struct {
        const char *what;
        std::optional<int> finalAtMs; // after the stop; none: never
        QString result;
        // Checks fall at 800 ms and then every 50 ms. A final at 1730 misses the check at 1700 and
        // is seen at 1750; with no final, polling ends at 800 + 5000 = 5800 ms and the last
        // running text is returned.
        std::chrono::milliseconds returnedAfter;
    } table[] = {
        {"final within the wait", 500, "uno due tre", 800ms},
        {"final after the wait", 1730, "uno due tre", 1750ms},
        {"no final at all", std::nullopt, "uno due", 800ms + Dictation::finalWaitLimit},
    };
    for (const auto &row : table) {
        result.reset();
        ASSERT_FALSE(start()) << row.what;
        const auto handler = recognizer->handler;
        // Kept for this round, since the next start puts a new task in lastTask.
        const auto task = recognizer->lastTask;
        // An unfinished task is what makes the check after the wait poll instead of reading at
        // once.
        task->finished = false;
        handler(QStringLiteral("uno due"));
        loop.runPending();
        stop();
        if (row.finalAtMs) {
            loop.advance(std::chrono::milliseconds(*row.finalAtMs));
            handler(QStringLiteral("uno due tre"));
            task->finished = true;
        }
        // Longer than the 5800 ms of the slowest row, so each round is over before the next start.
        loop.advance(10s);
        ASSERT_TRUE(result) << row.what;
        EXPECT_EQ(*result, row.result) << row.what;
        EXPECT_EQ(sinceStop(), row.returnedAfter) << row.what;
        EXPECT_TRUE(task->cancelled) << row.what;
    }
}

TEST_F(DictationTest, TheCaptureEndingByItselfIsReportedWhileListeningOnly)
{
    QStringList reasons;
    dictation->setInterruptedHandler([&](const QString &why) { reasons << why; });

    ASSERT_FALSE(start());
    audio.endByItself(QStringLiteral("il microfono è stato scollegato"));
    EXPECT_TRUE(reasons.isEmpty()) << "the capture thread only posts";
    loop.runPending();
    EXPECT_EQ(reasons, QStringList{"il microfono è stato scollegato"});

    // After the stop the capture's end is expected, also when the engine says it late.
    reasons.clear();
    ASSERT_FALSE(start());
    // Copied so that the engine's late word can be played after stop.
    const auto ended = audio.ended;
    stop();
    ended(QStringLiteral("il server audio si è fermato"));
    loop.advance(1s);
    EXPECT_TRUE(reasons.isEmpty());

    // The end of an earlier capture, said after the next start, is not the new one's.
    loop.advance(1s);
    ASSERT_FALSE(start());
    const auto earlier = audio.ended;
    stop();
    ASSERT_FALSE(start());
    // This handler holds the run of the stopped dictation, so its message is dropped although a
    // newer dictation is listening.
    earlier(QStringLiteral("il server audio si è fermato"));
    loop.runPending();
    EXPECT_TRUE(reasons.isEmpty());
    // The current capture must still be reported: ignoring the old handler has not silenced the
    // new one.
    audio.endByItself(QStringLiteral("il microfono è stato scollegato"));
    loop.runPending();
    EXPECT_EQ(reasons, QStringList{"il microfono è stato scollegato"});
}

// A start refused by the engine has already installed its tap, which feeds the request of that
// start. Were it left in place, audio of the next dictation could go to a dead request.
TEST_F(DictationTest, TheTapOfAFailedStartGoesBeforeTheNextIsInstalled)
{
    audio.startError = QStringLiteral("busy");
    ASSERT_TRUE(start());
    ASSERT_TRUE(audio.tap);
    const auto firstRequest = recognizer->lastRequest;

    audio.startError.reset();
    audio.calls.clear();
    ASSERT_FALSE(start());
    EXPECT_EQ(audio.calls, (QStringList{"removeTap", "installTap 1024", "prepare", "start"}));
    audio.tap(tavimor::platform::AudioBuffer{std::vector<qint16>(1024, 0), 16000});
    // The buffer went only to the second request, so the old tap is really gone.
    EXPECT_EQ(firstRequest->buffers, 0);
    EXPECT_EQ(recognizer->lastRequest->buffers, 1);
}

struct OnDeviceCase {
    bool asked;
    bool supported;
    // True only when both others are: asking a recogniser without on-device support falls back to
    // an unrestricted request instead of failing.
    bool required;
};

void PrintTo(const OnDeviceCase &c, std::ostream *os)
{
    *os << "asked " << c.asked << " supported " << c.supported;
}

class DictationOnDevice : public DictationTest, public ::testing::WithParamInterface<OnDeviceCase>
{
};

TEST_P(DictationOnDevice, RestrictsTheRequestOnlyWhenAskedAndSupported)
{
    recognizer->onDevice = GetParam().supported;
    ASSERT_FALSE(start("it-IT", GetParam().asked));
    EXPECT_EQ(recognizer->lastRequest->onDevice, GetParam().required);
    EXPECT_TRUE(audio.running) << "the dictation runs either way";
}

INSTANTIATE_TEST_SUITE_P(Cases, DictationOnDevice,
                         ::testing::Values(OnDeviceCase{true, true, true}, OnDeviceCase{true, false, false},
                                           OnDeviceCase{false, true, false},
                                           OnDeviceCase{false, false, false}));

// A press during the wait of the previous stop starts the next dictation at once.
TEST_F(DictationTest, AStartDuringTheWaitKeepsBothDictationsApart)
{
    QStringList firstPartials, secondPartials;
    QString firstResult, secondResult;

    ASSERT_FALSE(dictation->start("it-IT", true, [&](const QString &t) { firstPartials << t; }));
    // Both dictations share one fake recogniser, so the first handler and task are saved before
    // the second start replaces them.
    const auto firstHandler = recognizer->handler;
    const auto firstTask = recognizer->lastTask;
    firstHandler(QStringLiteral("uno"));
    loop.advance(100ms);
    // Stopped at 100 ms, so the first text is read at 900 ms; the second dictation starts at 300
    // ms, well inside that wait.
    dictation->stop([&](const QString &t) { firstResult = t; });

    loop.advance(200ms);
    ASSERT_FALSE(dictation->start("it-IT", true, [&](const QString &t) { secondPartials << t; }));
    const auto secondHandler = recognizer->handler;
    const auto secondTask = recognizer->lastTask;
    secondHandler(QStringLiteral("due"));
    loop.advance(100ms);
    firstHandler(QStringLiteral("uno tre")); // the first recogniser's last words, during its wait
    loop.advance(100ms);

    loop.advance(400ms); // the first wait ends
    // "uno tre" came at 400 ms, when the second dictation was current: it is stored in the first
    // run for this stop, but not passed to partial.
    EXPECT_EQ(firstResult, "uno tre");
    EXPECT_TRUE(firstTask->cancelled);
    // The first stop cancels the task it captured, not the current one, and it leaves the engine
    // alone, so the second capture goes on.
    EXPECT_FALSE(secondTask->cancelled);
    EXPECT_TRUE(audio.running);

    dictation->stop([&](const QString &t) { secondResult = t; });
    loop.advance(800ms);
    EXPECT_EQ(secondResult, "due");
    EXPECT_TRUE(secondTask->cancelled);
    // Neither list holds a text of the other dictation, and "uno tre" is in neither.
    EXPECT_EQ(firstPartials, QStringList{"uno"});
    EXPECT_EQ(secondPartials, QStringList{"due"});
}

// The pending stop owns its run, task and callback, so it needs nothing from the destroyed object.
// Results find the weak pointer expired and skip the update of `latest`, which is why "ciao" is
// returned although "ciao ciao" was shown.
TEST_F(DictationTest, StopStillAnswersWhenTheDictationIsGoneDuringTheWait)
{
    ASSERT_FALSE(start());
    const auto handler = recognizer->handler;
    handler(QStringLiteral("ciao"));
    loop.runPending();
    stop();
    dictation.reset();
    handler(QStringLiteral("ciao ciao")); // after the owner is gone: shown, but it is no one's latest
    loop.advance(1s);
    handler(QStringLiteral("ciao ciao ciao")); // after the stop has taken its text
    loop.advance(1s);
    EXPECT_EQ(partials, (QStringList{"ciao", "ciao ciao"}));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "ciao");
    EXPECT_TRUE(recognizer->lastTask->cancelled);
}

// No stop is called: the destructor alone must stop the engine, remove the tap and cancel the
// task.
TEST_F(DictationTest, DestroyingTheDictationEndsACaptureStillRunning)
{
    ASSERT_FALSE(start());
    dictation.reset();
    EXPECT_FALSE(audio.running);
    EXPECT_FALSE(audio.tap);
    EXPECT_TRUE(recognizer->lastTask->cancelled);
}

} // namespace
