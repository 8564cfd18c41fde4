#include "platform/linux/libfestival/FestivalEngine.h"

#include "platform/Log.h"
#include "platform/linux/libfestival/FestivalText.h"

// festival.h opens namespace std into everything that follows: this file only.
#include <EST_wave_aux.h>
#include <festival/festival.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <csetjmp>

// The Lisp collector scans the stack between these two and the current frame; festival sets
// them from festival_initialize's own frame, which our later calls are not all below.
extern LISP *stack_start_ptr;
extern char *stack_limit_ptr;
extern long stack_size;

namespace tavimor::real::festival
{

namespace
{

// Where an error the library treats as fatal (it would exit the process) lands instead.
jmp_buf *volatile fatalJump = nullptr;

void fatalExit()
{
    if (fatalJump)
        std::longjmp(*fatalJump, 2);
}

// The voice folders festival's voice list names, and the language of what they read.
QString languageOfFolder(const QString &folder)
{
    if (folder == QLatin1String("italian"))
        return QStringLiteral("it");
    if (folder == QLatin1String("us"))
        return QStringLiteral("en-US");
    if (folder == QLatin1String("english"))
        return QStringLiteral("en-GB");
    return {};
}

bool plainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    return plain.match(name).hasMatch();
}

QByteArray number(double value)
{
    return QByteArray::number(value, 'f', 4);
}

} // namespace

FestivalEngine &FestivalEngine::instance()
{
    static FestivalEngine engine;
    return engine;
}

template <typename F> bool FestivalEngine::guarded(F &&body)
{
    // Library errors longjmp to est_errjmp; so does our fatal hook. C++ frames in between are
    // not unwound: the library's way, and why the engine is given up after an error.
    jmp_buf here;
    jmp_buf *const previous = est_errjmp;
    const long previousOk = errjmp_ok;
    jmp_buf *const previousFatal = fatalJump;
    est_errjmp = &here;
    errjmp_ok = 1;
    fatalJump = &here;
    const int code = setjmp(here);
    if (code == 0)
        body();
    est_errjmp = previous;
    errjmp_ok = previousOk;
    fatalJump = previousFatal;
    return code == 0;
}

bool FestivalEngine::voicesInstalled()
{
    const QString data = QString::fromLocal8Bit(festival_datadir);
    if (!QFileInfo::exists(data + QStringLiteral("/init.scm")))
        return false;
    for (const QString &folder :
         {QStringLiteral("italian"), QStringLiteral("us"), QStringLiteral("english")}) {
        const QDir voices(data + QStringLiteral("/voices/") + folder);
        for (const QString &voice : voices.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFileInfo::exists(voices.filePath(voice) + QStringLiteral("/festvox/") + voice +
                                  QStringLiteral(".scm")))
                return true;
    }
    return false;
}

bool FestivalEngine::initialize(const void *stackTop, long heapCells)
{
    if (initialized_)
        return !broken_;
    const QString data = QString::fromLocal8Bit(festival_datadir);
    if (!QFileInfo::exists(data + QStringLiteral("/init.scm")))
        return false;
    initialized_ = true;
    festival_initialize(0, int(heapCells));
    stack_start_ptr = static_cast<LISP *>(const_cast<void *>(stackTop));
    stack_limit_ptr = static_cast<char *>(const_cast<void *>(stackTop)) - stack_size;
    set_fatal_exit_hook(&fatalExit);
    bool loaded = false;
    const bool ok = guarded([&] {
        // The user's festival start-up files (~/.festivalrc and friends) are for the festival
        // program; a bound home-directory makes init.scm look for them where there are none.
        festival_eval_command("(define home-directory \"/nonexistent/\")");
        loaded = festival_load_file(EST_String(festival_datadir) + "/init.scm");
    });
    if (!ok || !loaded) {
        broken_ = true;
        qCWarning(log::speech) << "festival could not load its start-up files";
        return false;
    }
    return true;
}

std::vector<FestivalEngine::VoiceInfo> FestivalEngine::loadVoices(const QStringList &only)
{
    std::vector<VoiceInfo> out;
    if (!initialized_ || broken_)
        return out;
    // voice-locations: ((name . "/usr/share/festival/voices/italian/lp_diphone/") ...)
    std::vector<std::pair<QString, QString>> found;
    guarded([&] {
        for (LISP l = siod_get_lval("voice-locations", nullptr); l != NIL; l = cdr(l)) {
            const QString name = QString::fromLatin1(get_c_string(car(car(l))));
            const QString folder = QDir(QString::fromLocal8Bit(get_c_string(cdr(car(l))))).absolutePath();
            found.emplace_back(name, QFileInfo(folder).dir().dirName());
        }
    });
    for (const auto &[name, folder] : found) {
        const QString language = languageOfFolder(folder);
        if (language.isEmpty() || !plainName(name) || (!only.isEmpty() && !only.contains(name)))
            continue;
        if (!select(name, 1.0)) {
            qCWarning(log::speech) << "festival voice" << name << "does not load; not used";
            continue;
        }
        // A first synthesis also loads what the voice reads lazily (the English letter-to-sound
        // rules), so the first reply does not wait for it.
        const std::optional<Audio> audio = synthesize(festivalText(
            language.startsWith(QLatin1String("it")) ? QStringLiteral("Buongiorno a tutti.")
                                                     : QStringLiteral("Good morning, everybody."),
            language));
        if (broken_)
            break;
        if (!audio || audio->samples.empty() || audio->sampleRate <= 0) {
            qCWarning(log::speech) << "festival voice" << name << "does not speak; not used";
            continue;
        }
        out.push_back({name, language});
    }
    return out;
}

bool FestivalEngine::select(const QString &name, double speed)
{
    if (!initialized_ || broken_ || !plainName(name) || speed <= 0)
        return false;
    bool ok = false;
    const bool clean = guarded([&] {
        ok = festival_eval_command(EST_String("(voice_") + name.toLatin1().constData() + ")");
        if (!ok)
            return;
        // Diphone voices scale their durations; HTS voices take a speed of their own (and
        // ignore the stretch). Both measured exact: speed 2 halves the length.
        ok = festival_eval_command(EST_String("(Parameter.set 'Duration_Stretch ") +
                                   number(1.0 / speed).constData() + ")");
        if (ok && siod_get_lval("hts_engine_params", nullptr) != NIL)
            ok = festival_eval_command(EST_String("(set! hts_engine_params (cons (list \"-r\" ") +
                                       number(speed).constData() + ") hts_engine_params))");
    });
    if (!clean)
        broken_ = true;
    if (ok && clean)
        current_ = name;
    return ok && clean;
}

std::optional<FestivalEngine::Audio> FestivalEngine::synthesize(const QByteArray &latin1)
{
    if (!initialized_ || broken_ || current_.isEmpty())
        return std::nullopt;
    std::optional<Audio> out;
    const bool clean = guarded([&] {
        // A string object, never source text: nothing of it is read as Lisp.
        LISP text = strcons(latin1.size(), latin1.constData());
        LISP utt = leval(cons(rintern("SynthText"), cons(text, NIL)), NIL);
        if (utt == NIL || !utterance_p(utt))
            return;
        EST_Utterance *u = utterance(utt);
        if (!u->relation_present("Wave") || !u->relation("Wave")->head())
            return;
        EST_Wave *w = wave(u->relation("Wave")->head()->f("wave"));
        if (!w)
            return;
        Audio audio;
        audio.sampleRate = w->sample_rate();
        audio.samples.resize(std::size_t(std::max(0, w->num_samples())));
        for (int i = 0; i < w->num_samples(); ++i)
            audio.samples[std::size_t(i)] = w->a_no_check(i, 0);
        out = std::move(audio);
    });
    if (!clean || !out) {
        // SynthText fails on what its front end cannot read; after that, and after running
        // out of Lisp heap, the library's state is not to be trusted.
        broken_ = true;
        qCWarning(log::speech) << "festival failed to synthesise a line; not using it any more";
        return std::nullopt;
    }
    return out;
}

} // namespace tavimor::real::festival
