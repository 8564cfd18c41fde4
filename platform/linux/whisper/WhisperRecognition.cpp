#include "platform/linux/whisper/WhisperRecognition.h"

#include "platform/Log.h"
#include "platform/linux/whisper/RecognitionTexts.h"
#include "platform/linux/whisper/WhisperModels.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace tavimor::real
{

namespace
{

constexpr int kRate = WHISPER_SAMPLE_RATE; // 16 kHz, what the capture delivers
// Whisper hears at most 30 s at once; a longer dictation is cut at a pause near 24 s and
// decoded in pieces.
constexpr std::size_t kSplitAt = 24 * kRate;
constexpr std::size_t kSplitSearch = 8 * kRate; // the pause is looked for in the 8 s before
constexpr std::size_t kMaxWindow = 28 * kRate;
// Shorter audio is padded with silence: Whisper does badly on very short input.
constexpr std::size_t kMinDecode = kRate * 11 / 10;
// Silence before the first sound louder than this (RMS of 30 ms, full scale 1) is not decoded.
constexpr float kVoiceLevel = 0.003f;
constexpr std::size_t kFrame = kRate * 3 / 100;
constexpr std::size_t kLeadIn = kRate * 3 / 10; // kept before the first sound

// A model file as it was when looked at: a file replaced since is a different model.
struct ModelId {
    QString path;
    qint64 size = -1;
    qint64 modified = 0;
    bool operator==(const ModelId &) const = default;
    static ModelId of(const QString &path)
    {
        const QFileInfo info(path);
        return {path, info.exists() ? info.size() : -1, info.lastModified().toMSecsSinceEpoch()};
    }
};

class Task;

void logFromWhisper(ggml_log_level, const char *text, void *)
{
    // whisper.cpp tells everything it does, and calls an abandoned decoding a failure: our own
    // lines say what matters, its own go to the debug level.
    const QString line = QString::fromUtf8(text).trimmed();
    if (!line.isEmpty())
        qCDebug(log::dictation) << "whisper.cpp:" << line;
}

} // namespace

struct WhisperRecognition::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    std::deque<std::shared_ptr<Task>> tasks; // recognised one after the other, front first
    std::optional<QString> preload;
    std::vector<ModelId> broken; // model files whisper.cpp could not load
    // Read by a decoding in progress, which must not wait for the mutex.
    std::atomic<bool> quit{false};
    std::atomic<int> queued{0}; // tasks.size()
    WhisperRecognition::Options options;

    bool isBroken(const ModelId &id)
    {
        std::lock_guard lock(mutex);
        return std::find(broken.begin(), broken.end(), id) != broken.end();
    }
};

namespace
{

using Shared = WhisperRecognition::Shared;

class Request : public platform::RecognitionRequest
{
public:
    explicit Request(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void setShouldReportPartialResults(bool on) override
    {
        std::lock_guard lock(shared_->mutex);
        partial = on;
    }
    // Recognition never leaves this machine: there is nothing to restrict.
    void setRequiresOnDeviceRecognition(bool) override {}

    void appendAudio(const platform::AudioBuffer &buffer) override
    {
        if (buffer.sampleRate != kRate || buffer.samples.empty())
            return;
        {
            std::lock_guard lock(shared_->mutex);
            if (ended)
                return;
            audio.insert(audio.end(), buffer.samples.begin(), buffer.samples.end());
        }
        shared_->wake.notify_all();
    }

    void endAudio() override
    {
        {
            std::lock_guard lock(shared_->mutex);
            ended = true;
        }
        shared_->wake.notify_all();
    }

    // Guarded by the shared mutex, but `ended` may also be read by a decoding in progress.
    std::vector<qint16> audio;
    std::atomic<bool> ended{false};
    bool partial = false;

private:
    std::shared_ptr<Shared> shared_;
};

class Task : public platform::RecognitionTask
{
public:
    Task(std::shared_ptr<Shared> shared, std::shared_ptr<Request> request_, ModelId model_,
         QByteArray language_, platform::RecognitionResultHandler handler_)
        : request(std::move(request_)), model(std::move(model_)), language(std::move(language_)),
          handler(std::move(handler_)), shared_(std::move(shared))
    {
    }

    void cancel() override
    {
        cancelled = true;
        {
            std::lock_guard lock(shared_->mutex);
            if (request) {
                // Audio still arriving is dropped rather than kept for nobody.
                request->ended = true;
                request->audio.clear();
            }
        }
        shared_->wake.notify_all();
    }
    bool isFinished() override { return finished; }

    const std::shared_ptr<Request> request; // none when it was not one of ours
    const ModelId model;
    const QByteArray language;
    platform::RecognitionResultHandler handler; // used and released by the decoder thread
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};

private:
    std::shared_ptr<Shared> shared_;
};

class Recognizer : public platform::SpeechRecognizer
{
public:
    Recognizer(std::shared_ptr<Shared> shared, ModelId model, QByteArray language)
        : shared_(std::move(shared)), model_(std::move(model)), language_(std::move(language))
    {
    }

    bool isAvailable() override { return !shared_->isBroken(model_); }
    QString unavailableReason() override
    {
        return isAvailable() ? QString() : recognition_text::modelBroken(QFileInfo(model_.path).fileName());
    }
    bool supportsOnDeviceRecognition() override { return true; }

    std::shared_ptr<platform::RecognitionRequest> makeRequest() override
    {
        return std::make_shared<Request>(shared_);
    }

    std::shared_ptr<platform::RecognitionTask>
    startTask(std::shared_ptr<platform::RecognitionRequest> request,
              platform::RecognitionResultHandler handler) override
    {
        auto task = std::make_shared<Task>(shared_, std::dynamic_pointer_cast<Request>(request), model_,
                                           language_, std::move(handler));
        {
            std::lock_guard lock(shared_->mutex);
            shared_->tasks.push_back(task);
            shared_->queued = int(shared_->tasks.size());
        }
        shared_->wake.notify_all();
        return task;
    }

private:
    std::shared_ptr<Shared> shared_;
    ModelId model_;
    QByteArray language_;
};

// What a decoding in progress checks, from whisper.cpp's compute threads, to give up early.
struct Abandon {
    const Shared *shared;
    const Task *task;
    bool onEndOfAudio; // a running result is not worth finishing once the audio has ended
    bool operator()() const
    {
        return shared->quit || task->cancelled ||
               (onEndOfAudio && ((task->request && task->request->ended) || shared->queued > 1));
    }
};

// Where the audio goes quiet longest: the quietest 0.2 s in [from, to).
std::size_t quietestCut(const std::vector<float> &audio, std::size_t from, std::size_t to)
{
    constexpr std::size_t window = kRate / 5;
    std::size_t best = to;
    double bestEnergy = -1;
    for (std::size_t at = from; at + window <= to; at += window / 2) {
        double energy = 0;
        for (std::size_t i = at; i < at + window; ++i)
            energy += double(audio[i]) * audio[i];
        if (bestEnergy < 0 || energy < bestEnergy) {
            bestEnergy = energy;
            best = at + window / 2;
        }
    }
    return best;
}

QString cleaned(QString text)
{
    // Annotations such as "[BLANK_AUDIO]" are not speech.
    static const QRegularExpression annotation(QStringLiteral("\\[[^\\]]*\\]"));
    text.remove(annotation);
    return text.simplified();
}

// The decoder thread's own state: the loaded model is touched nowhere else.
class DecoderLoop
{
public:
    explicit DecoderLoop(std::shared_ptr<Shared> shared) : shared_(std::move(shared))
    {
        const int cores = int(std::thread::hardware_concurrency());
        threads_ = shared_->options.threads > 0 ? shared_->options.threads : std::clamp(cores, 1, 4);
    }
    ~DecoderLoop() { unload(); }
    DecoderLoop(const DecoderLoop &) = delete;
    DecoderLoop &operator=(const DecoderLoop &) = delete;

    void run()
    {
        std::unique_lock lock(shared_->mutex);
        for (;;) {
            shared_->wake.wait(
                lock, [this] { return shared_->quit || !shared_->tasks.empty() || shared_->preload; });
            if (shared_->quit)
                return;
            if (shared_->tasks.empty()) {
                const QString model = *std::exchange(shared_->preload, std::nullopt);
                lock.unlock();
                load(ModelId::of(model));
                lock.lock();
                continue;
            }
            const std::shared_ptr<Task> task = shared_->tasks.front();
            lock.unlock();
            recognise(*task);
            task->finished = true;
            task->handler = nullptr; // its captures go with it, here
            lock.lock();
            shared_->tasks.pop_front();
            shared_->queued = int(shared_->tasks.size());
        }
    }

private:
    bool load(const ModelId &model)
    {
        if (context_ && loaded_ == model)
            return true;
        if (shared_->isBroken(model))
            return false;
        unload(); // one model in memory at a time
        // The file is looked at again right before whisper.cpp, which trusts it, reads it.
        const WhisperFileCheck check = checkWhisperModelFile(model.path);
        if (check.ok()) {
            whisper_context_params params = whisper_context_default_params();
            params.use_gpu = false;
            try {
                context_ =
                    whisper_init_from_file_with_params(QFile::encodeName(model.path).constData(), params);
            } catch (const std::exception &e) {
                qCWarning(log::dictation) << "whisper.cpp failed on" << model.path << ":" << e.what();
                context_ = nullptr;
            }
        }
        if (!context_) {
            qCWarning(log::dictation)
                << "the Whisper model" << model.path << "cannot be loaded:"
                << (check.ok() ? QStringLiteral("whisper.cpp refused it") : check.problem);
            std::lock_guard lock(shared_->mutex);
            shared_->broken.push_back(model);
            return false;
        }
        loaded_ = model;
        qCInfo(log::dictation) << "Whisper model loaded:" << QFileInfo(model.path).fileName();
        return true;
    }

    void unload()
    {
        if (context_)
            whisper_free(context_);
        context_ = nullptr;
        loaded_.reset();
    }

    // Index of the first sound in audio[from, to), or none.
    static std::optional<std::size_t> firstSound(const std::vector<float> &audio, std::size_t from,
                                                 std::size_t to)
    {
        for (std::size_t at = from - from % kFrame; at + kFrame <= to; at += kFrame) {
            double sum = 0;
            for (std::size_t i = at; i < at + kFrame; ++i)
                sum += double(audio[i]) * audio[i];
            if (std::sqrt(sum / kFrame) > kVoiceLevel)
                return at;
        }
        return std::nullopt;
    }

    struct TokenCap {
        int tokens;
        whisper_token eot;
    };

    // The text of audio[from, to); none when the decoding was abandoned.
    std::optional<QString> decode(const Task &task, const std::vector<float> &audio, std::size_t from,
                                  std::size_t to, bool running)
    {
        std::vector<float> padded;
        const float *samples = audio.data() + from;
        std::size_t count = to - from;
        if (count < kMinDecode) {
            padded.assign(audio.begin() + long(from), audio.begin() + long(to));
            padded.resize(kMinDecode, 0.0f);
            samples = padded.data();
            count = padded.size();
        }
        const WhisperRecognition::Options &o = shared_->options;
        TokenCap cap{int(o.tokensPerSecond * double(to - from) / kRate) + o.extraTokens,
                     whisper_token_eot(context_)};
        Abandon abandon{shared_.get(), &task, running};

        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.n_threads = threads_;
        p.language = task.language.constData();
        p.detect_language = false;
        p.translate = false;
        p.no_context = true;
        p.no_timestamps = true;
        p.single_segment = true;
        p.print_special = false;
        p.print_progress = false;
        p.print_realtime = false;
        p.print_timestamps = false;
        p.suppress_nst = true;
        // One decoding per call: a second one at a higher temperature would double the wait.
        p.temperature_inc = 0.0f;
        // The encoder's window fitted to the audio (20 ms a position), not the model's 30 s.
        p.audio_ctx = std::min(1500, int((count + 319) / 320) + 16);
        p.abort_callback = [](void *data) { return (*static_cast<const Abandon *>(data))(); };
        p.abort_callback_user_data = &abandon;
        p.logits_filter_callback = [](whisper_context *, whisper_state *, const whisper_token_data *, int n,
                                      float *logits, void *data) {
            const auto *c = static_cast<const TokenCap *>(data);
            if (n >= c->tokens)
                std::fill(logits, logits + c->eot, -INFINITY); // only the end of text is left
        };
        p.logits_filter_callback_user_data = &cap;

        int status = 0;
        try {
            status = whisper_full(context_, p, samples, int(count));
        } catch (const std::exception &e) {
            // whisper.cpp throws on some model files that look sound (a vocabulary it does not
            // expect): the model is not tried again.
            qCWarning(log::dictation) << "whisper.cpp failed while decoding:" << e.what();
            std::lock_guard lock(shared_->mutex);
            shared_->broken.push_back(*loaded_);
            return QString();
        }
        if (abandon())
            return std::nullopt;
        if (status != 0) {
            qCWarning(log::dictation) << "Whisper decoding failed with status" << status;
            return QString();
        }
        QString text;
        const int segments = whisper_full_n_segments(context_);
        for (int i = 0; i < segments; ++i)
            text += QString::fromUtf8(whisper_full_get_segment_text(context_, i));
        return cleaned(text);
    }

    void recognise(Task &task)
    {
        if (!task.request || !load(task.model)) {
            if (task.handler)
                task.handler(std::nullopt);
            return;
        }
        Request &request = *task.request;
        const auto every = std::size_t(shared_->options.runningEvery.count()) * kRate / 1000;
        std::vector<float> audio;
        std::size_t windowStart = 0; // audio before it has been decoded into `committed`
        std::optional<std::size_t> speechStart;
        std::size_t lastRunning = 0;
        QString committed, delivered;

        const auto joined = [&committed](const QString &rest) {
            return committed.isEmpty() ? rest : rest.isEmpty() ? committed : committed + u' ' + rest;
        };
        // Decodes a piece that ends at a pause near the end of a long window, and moves past it.
        const auto split = [&]() -> bool {
            const std::size_t start = std::max(windowStart, *speechStart);
            const std::size_t cut = quietestCut(audio, start + kSplitAt - kSplitSearch, start + kSplitAt);
            const auto text = decode(task, audio, start, cut, false);
            if (!text)
                return false;
            committed = joined(*text);
            windowStart = cut;
            speechStart = firstSound(audio, windowStart, audio.size());
            if (speechStart)
                speechStart = std::max(windowStart, *speechStart >= kLeadIn ? *speechStart - kLeadIn : 0);
            return true;
        };

        for (;;) {
            std::vector<qint16> fresh;
            bool ended = false;
            bool partial = false;
            {
                std::unique_lock lock(shared_->mutex);
                shared_->wake.wait(lock, [&] {
                    return shared_->quit || task.cancelled || !request.audio.empty() || request.ended ||
                           shared_->tasks.size() > 1;
                });
                if (shared_->quit || task.cancelled)
                    return;
                fresh.swap(request.audio);
                // A task queued behind this one ends it: one recognition at a time.
                ended = request.ended || shared_->tasks.size() > 1;
                partial = request.partial;
            }
            const std::size_t before = audio.size();
            audio.reserve(before + fresh.size());
            for (qint16 s : fresh)
                audio.push_back(float(s) / 32768.0f);
            if (!speechStart) {
                if (auto at = firstSound(audio, std::max(before, windowStart), audio.size()))
                    speechStart = std::max(windowStart, *at >= kLeadIn ? *at - kLeadIn : 0);
            }

            if (ended) {
                while (speechStart && audio.size() - std::max(windowStart, *speechStart) > kMaxWindow) {
                    if (!split())
                        return;
                }
                QString text = committed;
                if (speechStart) {
                    const auto rest =
                        decode(task, audio, std::max(windowStart, *speechStart), audio.size(), false);
                    if (!rest)
                        return; // cancelled: no final text
                    text = joined(*rest);
                }
                // The final text is always delivered, also when it repeats the last one.
                if (task.handler)
                    task.handler(text);
                return;
            }

            if (!partial || !speechStart || audio.size() - lastRunning < every)
                continue;
            lastRunning = audio.size();
            if (audio.size() - std::max(windowStart, *speechStart) > kSplitAt && !split())
                continue;
            if (!speechStart)
                continue; // the piece just decoded ended the speech so far
            const auto text = decode(task, audio, std::max(windowStart, *speechStart), audio.size(), true);
            if (!text)
                continue; // abandoned: the audio ended or the task was cancelled meanwhile
            const QString whole = joined(*text);
            if (whole != delivered && task.handler) {
                delivered = whole;
                task.handler(whole);
            }
        }
    }

    std::shared_ptr<Shared> shared_;
    int threads_ = 1;
    whisper_context *context_ = nullptr;
    std::optional<ModelId> loaded_;
};

} // namespace

WhisperRecognition::WhisperRecognition(Options options)
    : options_(options), shared_(std::make_shared<Shared>())
{
    shared_->options = options_;
    static std::once_flag quiet;
    std::call_once(quiet, [] { whisper_log_set(logFromWhisper, nullptr); });
}

WhisperRecognition::~WhisperRecognition()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
    }
    shared_->wake.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool WhisperRecognition::knowsLanguage(const QString &language)
{
    if (language.isEmpty() || language.size() > 3)
        return false;
    for (int id = 0; id <= whisper_lang_max_id(); ++id) {
        if (language == QLatin1String(whisper_lang_str(id)))
            return true;
    }
    return false;
}

void WhisperRecognition::ensureThread()
{
    if (thread_.joinable())
        return;
    thread_ = std::thread([shared = shared_] { DecoderLoop(shared).run(); });
}

std::shared_ptr<platform::SpeechRecognizer> WhisperRecognition::makeRecognizer(const QString &modelPath,
                                                                               const QString &language)
{
    if (!knowsLanguage(language))
        return nullptr;
    ensureThread();
    return std::make_shared<Recognizer>(shared_, ModelId::of(modelPath), language.toLatin1());
}

void WhisperRecognition::prepare(const QString &modelPath)
{
    ensureThread();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->preload = modelPath;
    }
    shared_->wake.notify_all();
}

} // namespace tavimor::real
