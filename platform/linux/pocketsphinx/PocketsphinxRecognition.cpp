#include "platform/linux/pocketsphinx/PocketsphinxRecognition.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace tavimor::real
{

namespace
{

// The models' sample rate; the capture is asked for exactly this.
constexpr double modelRate = 16000;
// How much audio passes between two looks at the running hypothesis (0.15 s).
constexpr std::size_t hypothesisEvery = 2400;

class Task;

} // namespace

struct PocketsphinxRecognition::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    // Everything below is guarded by mutex.
    std::deque<std::shared_ptr<Task>> tasks; // recognised one after the other, front first
    std::optional<SphinxModel> preload;
    std::vector<SphinxModel> broken; // models whose decoder could not be made
    bool quit = false;
};

namespace
{

using Shared = PocketsphinxRecognition::Shared;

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
        if (buffer.sampleRate != modelRate || buffer.samples.empty())
            return;
        {
            std::lock_guard lock(shared_->mutex);
            if (ended)
                return;
            audio.push_back(buffer.samples);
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

    // Guarded by the shared mutex.
    std::deque<std::vector<qint16>> audio;
    bool ended = false;
    bool partial = false;

private:
    std::shared_ptr<Shared> shared_;
};

class Task : public platform::RecognitionTask
{
public:
    Task(std::shared_ptr<Shared> shared, std::shared_ptr<Request> request_, SphinxModel model_,
         platform::RecognitionResultHandler handler_)
        : request(std::move(request_)), model(std::move(model_)), handler(std::move(handler_)),
          shared_(std::move(shared))
    {
    }

    void cancel() override
    {
        {
            std::lock_guard lock(shared_->mutex);
            cancelled = true;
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
    const SphinxModel model;
    platform::RecognitionResultHandler handler; // used and released by the decoder thread
    bool cancelled = false;                     // guarded by the shared mutex
    std::atomic<bool> finished{false};          // the last result has been handed over

private:
    std::shared_ptr<Shared> shared_;
};

class Recognizer : public platform::SpeechRecognizer
{
public:
    Recognizer(std::shared_ptr<Shared> shared, SphinxModel model)
        : shared_(std::move(shared)), model_(std::move(model))
    {
    }

    bool isAvailable() override
    {
        std::lock_guard lock(shared_->mutex);
        return std::find(shared_->broken.begin(), shared_->broken.end(), model_) == shared_->broken.end();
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
                                           std::move(handler));
        {
            std::lock_guard lock(shared_->mutex);
            shared_->tasks.push_back(task);
        }
        shared_->wake.notify_all();
        return task;
    }

private:
    std::shared_ptr<Shared> shared_;
    SphinxModel model_;
};

// The decoder thread's own state: the loaded decoder is touched nowhere else.
class DecoderLoop
{
public:
    explicit DecoderLoop(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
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
                const SphinxModel model = *std::exchange(shared_->preload, std::nullopt);
                lock.unlock();
                load(model);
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
        }
    }

private:
    bool load(const SphinxModel &model)
    {
        if (decoder_ && loaded_ == model)
            return true;
        {
            std::lock_guard lock(shared_->mutex);
            if (std::find(shared_->broken.begin(), shared_->broken.end(), model) != shared_->broken.end())
                return false;
        }
        const QByteArray hmm = QFile::encodeName(model.hmm);
        const QByteArray lm = QFile::encodeName(model.lm);
        const QByteArray dict = QFile::encodeName(model.dict);
        if (model.userInstalled && std::find(safe_.begin(), safe_.end(), model) == safe_.end()) {
            if (!loadsSafely(hmm, lm, dict)) {
                std::lock_guard lock(shared_->mutex);
                shared_->broken.push_back(model);
                return false;
            }
            safe_.push_back(model);
        }
        unload(); // one model in memory at a time
        config_ = makeConfig(hmm, lm, dict);
        decoder_ = config_ ? ps_init(config_) : nullptr;
        if (!decoder_) {
            unload();
            std::lock_guard lock(shared_->mutex);
            shared_->broken.push_back(model);
            return false;
        }
        loaded_ = model;
        const cmn_t *cmn = ps_get_feat(decoder_)->cmn_struct;
        initialMean_.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
        return true;
    }

    static cmd_ln_t *makeConfig(const QByteArray &hmm, const QByteArray &lm, const QByteArray &dict)
    {
        return cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                           dict.constData(), nullptr);
    }

    // pocketsphinx ends the whole process on some faults of a model (an empty or truncated
    // file, for one). A model from the user is therefore first loaded by Debian's
    // pocketsphinx_continuous in a process of its own, on a moment of silence; only when that
    // succeeds is it loaded here. (A fork of this multi-threaded process could deadlock on a
    // lock another thread held; a fresh process cannot.)
    static bool loadsSafely(const QByteArray &hmm, const QByteArray &lm, const QByteArray &dict)
    {
        QTemporaryFile silence(QDir::tempPath() + QStringLiteral("/tavimor-silence-XXXXXX.wav"));
        if (!silence.open())
            return false;
        silence.write(silentWav());
        silence.flush();
        QProcess check;
        check.setProgram(QStringLiteral("pocketsphinx_continuous"));
        check.setArguments({QStringLiteral("-hmm"), QFile::decodeName(hmm), QStringLiteral("-lm"),
                            QFile::decodeName(lm), QStringLiteral("-dict"), QFile::decodeName(dict),
                            QStringLiteral("-infile"), silence.fileName()});
        check.setStandardOutputFile(QProcess::nullDevice());
        check.setStandardErrorFile(QProcess::nullDevice());
        check.start();
        if (!check.waitForStarted(10000))
            return false; // without the checker a user model cannot be trusted
        if (!check.waitForFinished(120000)) {
            check.kill();
            check.waitForFinished(5000);
            return false;
        }
        return check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    }

    // A tenth of a second of 16 kHz mono 16-bit silence.
    static QByteArray silentWav()
    {
        const quint32 samples = 1600;
        const quint32 dataBytes = samples * 2;
        QByteArray wav;
        auto u32 = [&wav](quint32 v) {
            for (int i = 0; i < 4; ++i)
                wav.append(char((v >> (8 * i)) & 0xff));
        };
        auto u16 = [&wav](quint16 v) {
            wav.append(char(v & 0xff));
            wav.append(char(v >> 8));
        };
        wav.append("RIFF");
        u32(36 + dataBytes);
        wav.append("WAVEfmt ");
        u32(16);
        u16(1); // PCM
        u16(1); // mono
        u32(16000);
        u32(16000 * 2);
        u16(2);
        u16(16);
        wav.append("data");
        u32(dataBytes);
        wav.append(QByteArray(int(dataBytes), '\0'));
        return wav;
    }

    void unload()
    {
        if (decoder_)
            ps_free(decoder_);
        if (config_)
            cmd_ln_free_r(config_);
        decoder_ = nullptr;
        config_ = nullptr;
        loaded_.reset();
    }

    // Each dictation starts from the state the model was loaded in. Otherwise the noise
    // level and the cepstral mean learnt on the previous dictation carry over and the same
    // words come out differently depending on what was said before.
    void freshChannel()
    {
        ps_start_stream(decoder_);
        cmn_t *cmn = ps_get_feat(decoder_)->cmn_struct;
        std::copy(initialMean_.begin(), initialMean_.end(), cmn->cmn_mean);
        std::fill(cmn->sum, cmn->sum + cmn->veclen, mfcc_t(0));
        cmn->nframe = 0;
    }

    QString hypothesis()
    {
        const char *text = ps_get_hyp(decoder_, nullptr);
        return text ? QString::fromUtf8(text).simplified() : QString();
    }

    void recognise(Task &task)
    {
        if (!task.request || !load(task.model) || (freshChannel(), ps_start_utt(decoder_) < 0)) {
            if (task.handler)
                task.handler(std::nullopt);
            return;
        }
        Request &request = *task.request;
        QString delivered;
        std::size_t sinceLook = 0;
        for (;;) {
            std::deque<std::vector<qint16>> audio;
            bool ended = false;
            bool partial = false;
            {
                std::unique_lock lock(shared_->mutex);
                // A task queued behind this one ends it: one recognition at a time.
                shared_->wake.wait(lock, [&] {
                    return shared_->quit || task.cancelled || !request.audio.empty() || request.ended ||
                           shared_->tasks.size() > 1;
                });
                if (shared_->quit || task.cancelled) {
                    lock.unlock();
                    ps_end_utt(decoder_);
                    return;
                }
                audio.swap(request.audio);
                ended = request.ended || shared_->tasks.size() > 1;
                partial = request.partial;
            }
            for (const auto &block : audio) {
                ps_process_raw(decoder_, block.data(), block.size(), FALSE, FALSE);
                sinceLook += block.size();
                if (partial && sinceLook >= hypothesisEvery) {
                    sinceLook = 0;
                    deliver(task, hypothesis(), delivered);
                }
            }
            if (ended) {
                ps_end_utt(decoder_);
                // The final hypothesis is always delivered, also when it repeats the last one.
                if (task.handler)
                    task.handler(hypothesis());
                return;
            }
        }
    }

    // Whole texts, each replacing the previous one; a running text is not repeated unchanged.
    static void deliver(Task &task, const QString &text, QString &delivered)
    {
        if (text == delivered || !task.handler)
            return;
        delivered = text;
        task.handler(text);
    }

    std::shared_ptr<Shared> shared_;
    cmd_ln_t *config_ = nullptr;
    ps_decoder_t *decoder_ = nullptr;
    std::optional<SphinxModel> loaded_;
    std::vector<mfcc_t> initialMean_;
    std::vector<SphinxModel> safe_; // user-installed models that loaded in a child
};

} // namespace

PocketsphinxRecognition::PocketsphinxRecognition(QString userModels, QString systemEnglish)
    : userModels_(std::move(userModels)), systemEnglish_(std::move(systemEnglish)),
      shared_(std::make_shared<Shared>())
{
}

PocketsphinxRecognition::~PocketsphinxRecognition()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
    }
    shared_->wake.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void PocketsphinxRecognition::ensureThread()
{
    if (thread_.joinable())
        return;
    thread_ = std::thread([shared = shared_] {
        err_set_logfp(nullptr); // the decoder's chatter has nowhere to go
        DecoderLoop(shared).run();
    });
}

std::shared_ptr<platform::SpeechRecognizer> PocketsphinxRecognition::makeRecognizer(const QString &locale)
{
    auto model = findSphinxModel(locale, userModels_, systemEnglish_);
    if (!model)
        return nullptr;
    ensureThread();
    return std::make_shared<Recognizer>(shared_, *model);
}

void PocketsphinxRecognition::prepare(const QString &locale)
{
    auto model = findSphinxModel(locale, userModels_, systemEnglish_);
    if (!model)
        return;
    ensureThread();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->preload = *model;
    }
    shared_->wake.notify_all();
}

} // namespace tavimor::real
