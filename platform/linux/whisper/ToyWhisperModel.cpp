/*
 * Writes a complete ggml Whisper model file with made-up weights and a decoder whose output is
 * fixed. writeToyWhisperModel() emits hyperparameters, mel filters, vocabulary and tensors in file
 * order through Writer, which appends raw values, draws pseudo-random numbers and remembers a
 * failed write. All draws come from one generator in a fixed order, so equal arguments give equal
 * bytes. The target is replaced only at the end, if no write failed.
 */
#include "platform/linux/whisper/ToyWhisperModel.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>
#include <qfloat16.h>

#include <cmath>
#include <vector>

namespace tavimor::real
{

namespace
{

constexpr int kMels = 80;
constexpr int kFftBins = 201;
constexpr int kAudioContext = 1500;
constexpr int kTextContext = 448;
constexpr int kWordToken = 1000;   // an ordinary text token
constexpr int kFileTokens = 50257; // the rest of the vocabulary is implied (special tokens)

class Writer
{
public:
    // A seed of 0 becomes 1, because the shifts and XORs in random() would keep a zero state at
    // zero for ever.
    Writer(QSaveFile &file, quint32 seed) : file_(file), state_(seed ? seed : 1) {}

    void i32(qint32 v) { raw(&v, sizeof v); }
    void f32(float v) { raw(&v, sizeof v); }
    void raw(const void *data, qint64 n)
    {
        // A failure is remembered rather than returned, so callers write on and ask ok() once at
        // the end.
        if (file_.write(static_cast<const char *>(data), n) != n)
            ok_ = false;
    }
    bool ok() const { return ok_; }

    // Uniform in (-scale, scale).
    float random(float scale)
    {
        // One xorshift step, then a mapping from the 32-bit range to -1..1: a state of 2147483648
        // gives 0.5, which becomes 0.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return (float(state_) / 4294967296.0f * 2.0f - 1.0f) * scale;
    }

    // The order is the one checkTensors() reads: dimension count, name length, type, dimensions,
    // then the name without a terminator. Dimensions {64, 256} with type 1 write 2, the name's
    // length, 1, 64, 256 and the name.
    void header(const QString &name, std::vector<qint32> ne, qint32 type)
    {
        const QByteArray n = name.toLatin1();
        i32(qint32(ne.size()));
        i32(qint32(n.size()));
        i32(type);
        for (qint32 d : ne)
            i32(d);
        raw(n.constData(), n.size());
    }

    // A tensor of f32 values made by `value(i)`.
    template <class F> void f32Tensor(const QString &name, std::vector<qint32> ne, F value)
    {
        header(name, ne, 0);
        qint64 count = 1;
        for (qint32 d : ne)
            count *= d;
        std::vector<float> buffer;
        buffer.reserve(4096);
        for (qint64 i = 0; i < count; ++i) {
            buffer.push_back(value(i));
            // Values go out in batches of 4096, and the second condition writes the last, partly
            // filled one: a tensor of 64 values becomes a single write of 256 bytes.
            if (buffer.size() == 4096 || i + 1 == count) {
                raw(buffer.data(), qint64(buffer.size() * sizeof(float)));
                buffer.clear();
            }
        }
    }

    // The same as f32Tensor() with half-precision values: type 1 in the header and two bytes for
    // each value.
    template <class F> void f16Tensor(const QString &name, std::vector<qint32> ne, F value)
    {
        header(name, ne, 1);
        qint64 count = 1;
        for (qint32 d : ne)
            count *= d;
        std::vector<qfloat16> buffer;
        buffer.reserve(8192);
        for (qint64 i = 0; i < count; ++i) {
            buffer.push_back(qfloat16(value(i)));
            if (buffer.size() == 8192 || i + 1 == count) {
                raw(buffer.data(), qint64(buffer.size() * sizeof(qfloat16)));
                buffer.clear();
            }
        }
    }

private:
    QSaveFile &file_;
    quint32 state_;
    bool ok_ = true;
};

} // namespace

bool writeToyWhisperModel(const QString &path, const WhisperShape &shape, const QString &word, quint32 seed)
{
    // Writer copies numbers as they lie in memory, so the host's byte order becomes the file's.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "ggml model files are little-endian");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    Writer w(file, seed);
    const int s = shape.width;
    const float weight = 0.02f;

    w.i32(0x67676d6c);
    // Field order matters: vocabulary, then context, width, heads and layers for the audio side,
    // the same four for the text side, mel bands and weight format. The width must be a multiple
    // of the heads, as 64 is of 2, or checkHeader() refuses the file.
    for (qint32 v : {shape.vocab, kAudioContext, s, shape.heads, shape.layers, kTextContext, s, shape.heads,
                     shape.layers, kMels, 1 /* f16 */})
        w.i32(v);

    // Triangular mel filters over the FFT bins, roughly what a real model carries.
    w.i32(kMels);
    w.i32(kFftBins);
    for (int m = 0; m < kMels; ++m) {
        // The centres grow with the square of the band, from about bin 1.03 to about 195.1. The
        // minimum half-width of 1 keeps the narrow low bands from being empty: the first one
        // weighs bin 1 with about 0.97.
        const double centre = 1.0 + (kFftBins - 2) * std::pow(double(m + 1) / (kMels + 1), 2.0);
        const double halfWidth = std::max(1.0, centre / 8.0);
        for (int b = 0; b < kFftBins; ++b)
            w.f32(float(std::max(0.0, 1.0 - std::abs(b - centre) / halfWidth)));
    }

    w.i32(kFileTokens);
    for (int i = 0; i < kFileTokens; ++i) {
        // Decoding looks up the token " " (220 in Whisper's vocabulary, as here).
        const QByteArray text = i == kWordToken ? word.toUtf8()
                                : i == 220      ? QByteArray(" ")
                                                : QByteArray("t") + QByteArray::number(i);
        w.i32(qint32(text.size()));
        w.raw(text.constData(), text.size());
    }

    // The direction the decoder's output always points to: the word's embedding lies along it,
    // so the word wins every step whatever the audio.
    std::vector<float> direction(std::size_t(s), 0.0f);
    // Each component is +1 or -1, so the direction's product with itself equals the width.
    for (float &d : direction)
        d = w.random(1.0f) < 0 ? -1.0f : 1.0f;

    const auto rnd = [&](qint64) { return w.random(weight); };
    const auto one = [](qint64) { return 1.0f; };
    const auto zero = [](qint64) { return 0.0f; };
    // Writes the tensors of one layer under the prefix p; decoder layers add a second attention
    // set for the encoder's output. The key matrix has no bias, as checkTensors() would reject one
    // as unknown.
    const auto block = [&](const QString &p, bool cross) {
        const std::vector<QString> attentions =
            cross ? std::vector<QString>{QStringLiteral("attn"), QStringLiteral("cross_attn")}
                  : std::vector<QString>{QStringLiteral("attn")};
        w.f32Tensor(p + "mlp_ln.weight", {s}, one);
        w.f32Tensor(p + "mlp_ln.bias", {s}, zero);
        w.f16Tensor(p + "mlp.0.weight", {s, 4 * s}, rnd);
        w.f32Tensor(p + "mlp.0.bias", {4 * s}, zero);
        w.f16Tensor(p + "mlp.2.weight", {4 * s, s}, rnd);
        w.f32Tensor(p + "mlp.2.bias", {s}, zero);
        for (const QString &a : attentions) {
            w.f32Tensor(p + a + "_ln.weight", {s}, one);
            w.f32Tensor(p + a + "_ln.bias", {s}, zero);
            w.f16Tensor(p + a + ".query.weight", {s, s}, rnd);
            w.f32Tensor(p + a + ".query.bias", {s}, zero);
            w.f16Tensor(p + a + ".key.weight", {s, s}, rnd);
            w.f16Tensor(p + a + ".value.weight", {s, s}, rnd);
            w.f32Tensor(p + a + ".value.bias", {s}, zero);
            w.f16Tensor(p + a + ".out.weight", {s, s}, rnd);
            w.f32Tensor(p + a + ".out.bias", {s}, zero);
        }
    };

    w.f32Tensor("encoder.positional_embedding", {s, kAudioContext}, rnd);
    w.f16Tensor("encoder.conv1.weight", {3, kMels, s}, rnd);
    w.f32Tensor("encoder.conv1.bias", {1, s}, zero);
    w.f16Tensor("encoder.conv2.weight", {3, s, s}, rnd);
    w.f32Tensor("encoder.conv2.bias", {1, s}, zero);
    w.f32Tensor("encoder.ln_post.weight", {s}, one);
    w.f32Tensor("encoder.ln_post.bias", {s}, zero);
    for (int i = 0; i < shape.layers; ++i)
        block(QStringLiteral("encoder.blocks.%1.").arg(i), false);

    w.f32Tensor("decoder.positional_embedding", {s, kTextContext}, rnd);
    // Values run token by token: at width 64, index 64000 is component 0 of token 1000. A token's
    // score is the product of its embedding with the decoder's output, so the word scores 64 while
    // random weights of at most 0.02 reach 1.28 at the most.
    w.f16Tensor("decoder.token_embedding.weight", {s, shape.vocab}, [&](qint64 i) {
        const qint64 token = i / s;
        return token == kWordToken ? direction[std::size_t(i % s)] : w.random(weight);
    });
    // The final layer norm forgets its input: its output is the direction, always.
    w.f32Tensor("decoder.ln.weight", {s}, zero);
    w.f32Tensor("decoder.ln.bias", {s}, [&](qint64 i) { return direction[std::size_t(i)]; });
    for (int i = 0; i < shape.layers; ++i)
        block(QStringLiteral("decoder.blocks.%1.").arg(i), true);

    // commit() moves the finished file over the target. After a failed write it is not called, and
    // QSaveFile discards its temporary file, leaving what was at the path before.
    return w.ok() && file.commit();
}

} // namespace tavimor::real
