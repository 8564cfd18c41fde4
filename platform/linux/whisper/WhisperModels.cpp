/*
 * Finds the Whisper models in a folder, checks that each file has the layout whisper.cpp expects,
 * and orders them by preference. WhisperModelFolder::models() runs checkWhisperModelFile() on new
 * or changed files and reuses earlier results for the others; modelsFor() then filters and
 * reorders the list for a language. The check reads a file front to back, and the header decides
 * what filters, vocabulary and tensors must look like. Weight data is skipped, so the layout is
 * verified but not the values. Problems travel as text, with an empty one meaning that the check
 * passed.
 */
#include "platform/linux/whisper/WhisperModels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace tavimor::real
{

const std::vector<WhisperModelInfo> &whisperCatalogue()
{
    // Sizes as the model host serves them; SHA-1 as whisper.cpp's models/README.md lists them.
    static const std::vector<WhisperModelInfo> models{
        {QStringLiteral("tiny"), 77691713, "bd577a113a864445d4c299885e0cb97d4ba92b5f", 273},
        {QStringLiteral("base"), 147951465, "465707469ff3a37a2b9b8d8f89f2f99de7299dac", 388},
        {QStringLiteral("small"), 487601967, "55356645c2b361a969dfd0ef2c5a50d530afd8d5", 852},
        {QStringLiteral("medium"), 1533763059, "fd9727b6e1217c2f614f9b698455c4ffd82463b4", 2100},
    };
    return models;
}

// Chosen by position: index 1 is the "base" entry, so inserting a model before it would change the
// recommendation. The reference stays valid because the catalogue is a static object.
const WhisperModelInfo &recommendedWhisperModel()
{
    return whisperCatalogue()[1];
}

namespace
{

constexpr quint32 ggmlMagic = 0x67676d6c;
constexpr int audioContext = 1500; // 30 s of audio, 20 ms per position
constexpr int textContext = 448;
constexpr int fftBins = 201;

// The ggml weight types a Whisper model may hold: bytes per block and values per block.
struct TypeSize {
    int type;
    int blockBytes;
    int blockValues;
};
// Quantised types pack 32 values into one block: a row of 512 values in q5_0 takes 16 blocks of 22
// bytes, 352 bytes in all.
constexpr std::array<TypeSize, 8> kTypes{{
    {0, 4, 1},   // f32
    {1, 2, 1},   // f16
    {2, 18, 32}, // q4_0
    {3, 20, 32}, // q4_1
    {6, 22, 32}, // q5_0
    {7, 24, 32}, // q5_1
    {8, 34, 32}, // q8_0
    {30, 2, 1},  // bf16
}};

// Returns null for a type outside the table, which callers must test before using the sizes.
const TypeSize *typeSize(int type)
{
    for (const TypeSize &t : kTypes) {
        if (t.type == type)
            return &t;
    }
    return nullptr;
}

// The weight type of the big matrices for a file type (ggml's ggml_ftype_to_ggml_type).
std::optional<int> weightType(int ftype)
{
    // File types and tensor types are separate numberings that agree only from 0 to 3: file type 7
    // means q8_0 tensors, which are type 8, while file type 8 means q5_0, which is type 6.
    switch (ftype) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 3;
    case 7:
        return 8;
    case 8:
        return 6;
    case 9:
        return 7;
    case 24:
        return 30;
    default:
        return std::nullopt;
    }
}

// Shape and ggml type of one tensor. Unused dimensions are 1, so shapes compare directly with the
// padded ones that checkTensors() reads.
struct Expected {
    std::array<qint64, 3> ne;
    int type;
};

// Every tensor whisper.cpp creates for these dimensions, with its shape and type.
std::map<QString, Expected> expectedTensors(int width, int mels, int vocab, int audioLayers, int textLayers,
                                            int wtype)
{
    const int vtype = wtype == 0 ? 0 : 1; // convolutions: f32 in an f32 model, else f16
    const qint64 s = width;
    std::map<QString, Expected> t;
    // Vectors are f32 whatever the file type, while matrices take the file's own weight type.
    const auto vec = [&](const QString &name, qint64 n) { t[name] = {{n, 1, 1}, 0}; };
    const auto mat = [&](const QString &name, qint64 a, qint64 b) { t[name] = {{a, b, 1}, wtype}; };
    // The 15 tensors that encoder and decoder layers share; decoder layers get 9 more for
    // cross-attention below. The key matrix has no bias.
    const auto block = [&](const QString &p) {
        vec(p + "mlp_ln.weight", s);
        vec(p + "mlp_ln.bias", s);
        mat(p + "mlp.0.weight", s, 4 * s);
        vec(p + "mlp.0.bias", 4 * s);
        mat(p + "mlp.2.weight", 4 * s, s);
        vec(p + "mlp.2.bias", s);
        vec(p + "attn_ln.weight", s);
        vec(p + "attn_ln.bias", s);
        mat(p + "attn.query.weight", s, s);
        vec(p + "attn.query.bias", s);
        mat(p + "attn.key.weight", s, s);
        mat(p + "attn.value.weight", s, s);
        vec(p + "attn.value.bias", s);
        mat(p + "attn.out.weight", s, s);
        vec(p + "attn.out.bias", s);
    };

    t["encoder.positional_embedding"] = {{s, audioContext, 1}, 0};
    t["encoder.conv1.weight"] = {{3, mels, s}, vtype};
    // The convolution biases are stored as 1 by width, so vec(), which would expect width by 1,
    // cannot describe them.
    t["encoder.conv1.bias"] = {{1, s, 1}, 0};
    t["encoder.conv2.weight"] = {{3, s, s}, vtype};
    t["encoder.conv2.bias"] = {{1, s, 1}, 0};
    vec("encoder.ln_post.weight", s);
    vec("encoder.ln_post.bias", s);
    for (int i = 0; i < audioLayers; ++i)
        block(QStringLiteral("encoder.blocks.%1.").arg(i));

    t["decoder.positional_embedding"] = {{s, textContext, 1}, 0};
    mat("decoder.token_embedding.weight", s, vocab);
    vec("decoder.ln.weight", s);
    vec("decoder.ln.bias", s);
    for (int i = 0; i < textLayers; ++i) {
        const QString p = QStringLiteral("decoder.blocks.%1.").arg(i);
        block(p);
        vec(p + "cross_attn_ln.weight", s);
        vec(p + "cross_attn_ln.bias", s);
        mat(p + "cross_attn.query.weight", s, s);
        vec(p + "cross_attn.query.bias", s);
        mat(p + "cross_attn.key.weight", s, s);
        mat(p + "cross_attn.value.weight", s, s);
        vec(p + "cross_attn.value.bias", s);
        mat(p + "cross_attn.out.weight", s, s);
        vec(p + "cross_attn.out.bias", s);
    }
    return t;
}

// Little-endian reads that fail rather than run past the end.
class Reader
{
public:
    explicit Reader(QFile &file) : file_(file), size_(file.size()) {}
    bool i32(qint32 &v) { return bytes(&v, sizeof v); }
    bool u32(quint32 &v) { return bytes(&v, sizeof v); }
    // A negative count or one beyond the end fails before the file position moves, so lengths
    // taken from the file can be passed in directly.
    bool bytes(void *out, qint64 n)
    {
        return n >= 0 && left() >= n && file_.read(static_cast<char *>(out), n) == n;
    }
    // The test against left() is what detects truncated data, because seeking past the end of a
    // file can succeed.
    bool skip(qint64 n) { return n >= 0 && left() >= n && file_.seek(file_.pos() + n); }
    qint64 left() const { return size_ - file_.pos(); }

private:
    QFile &file_;
    qint64 size_;
};

// The hyperparameters at the top of a model file.
struct Header {
    // What the later checks need from the header. Context sizes and head counts are verified in
    // checkHeader() and then dropped.
    qint32 vocab = 0, audioState = 0, audioLayers = 0, textLayers = 0, mels = 0;
    int weightType = 0;
};

QString checkHeader(Reader &in, Header &header)
{
    quint32 magic = 0;
    if (!in.u32(magic) || magic != ggmlMagic)
        return QStringLiteral("not a ggml model (bad magic)");

    std::array<qint32, 11> h{};
    for (qint32 &v : h) {
        if (!in.i32(v))
            return QStringLiteral("truncated header");
    }
    // The names follow the order of the fields in the file, so swapping two of them would check
    // the wrong values.
    const auto [vocab, audioCtx, audioState, audioHeads, audioLayers, textCtx, textState, textHeads,
                textLayers, mels, ftypeField] = h;
    // 51864 tokens is the English-only vocabulary; checkFile() takes the larger ones as
    // multilingual.
    if (vocab < 51864 || vocab > 51866)
        return QStringLiteral("vocabulary of %1 tokens is no Whisper vocabulary").arg(vocab);
    if (audioCtx != audioContext || textCtx != textContext)
        return QStringLiteral("unexpected context sizes %1/%2").arg(audioCtx).arg(textCtx);
    if (mels != 80 && mels != 128)
        return QStringLiteral("unexpected %1 mel bands").arg(mels);
    if (audioState != textState || audioState < 16 || audioState > 4096)
        return QStringLiteral("unexpected widths %1/%2").arg(audioState).arg(textState);
    // The width is split evenly among the heads: 512 with 8 heads gives 64 each, while 512 with 7
    // is refused.
    for (qint32 heads : {audioHeads, textHeads}) {
        if (heads < 1 || heads > 64 || audioState % heads != 0)
            return QStringLiteral("unexpected %1 attention heads").arg(heads);
    }
    // The limit also bounds the work that follows: 64 layers on each side make at most 2507
    // expected tensors.
    if (audioLayers < 1 || audioLayers > 64 || textLayers < 1 || textLayers > 64)
        return QStringLiteral("unexpected %1/%2 layers").arg(audioLayers).arg(textLayers);
    // Refused before the remainder is taken, since -1000 % 1000 is 0 and would pass as f32.
    if (ftypeField < 0)
        return QStringLiteral("bad weight format %1").arg(ftypeField);
    // ggml adds its quantisation version in thousands: 2007 leaves 7, which is q8_0.
    const auto wtype = weightType(ftypeField % 1000);
    if (!wtype)
        return QStringLiteral("unsupported weight format %1").arg(ftypeField);
    header = {vocab, audioState, audioLayers, textLayers, mels, *wtype};
    return {};
}

QString checkMelFilters(Reader &in, const Header &header)
{
    qint32 filterMels = 0, filterBins = 0;
    if (!in.i32(filterMels) || !in.i32(filterBins))
        return QStringLiteral("truncated mel filters");
    if (filterMels != header.mels || filterBins != fftBins)
        return QStringLiteral("unexpected mel filters %1x%2").arg(filterMels).arg(filterBins);
    // Four bytes for each filter value, which are passed over unread: 80 bands of 201 bins take
    // 64320 bytes.
    if (!in.skip(qint64(filterMels) * filterBins * 4))
        return QStringLiteral("truncated mel filters");
    return {};
}

QString checkVocabulary(Reader &in, const Header &header)
{
    qint32 tokens = 0;
    // A file may list fewer tokens than the header's vocabulary, since special tokens can be
    // implied: the toy model lists 50257 of 51865.
    if (!in.i32(tokens) || tokens < 1 || tokens > header.vocab)
        return QStringLiteral("bad vocabulary count %1").arg(tokens);
    bool space = false; // decoding looks the token " " up, and aborts without it
    for (qint32 i = 0; i < tokens; ++i) {
        quint32 length = 0;
        char text[2] = {};
        if (!in.u32(length) || length > 1024)
            return QStringLiteral("bad or truncated vocabulary at token %1").arg(i);
        // Only tokens of one byte are read, because only they can be the space; longer and empty
        // ones are skipped by their length.
        if (length == 1) {
            if (!in.bytes(text, 1))
                return QStringLiteral("truncated vocabulary at token %1").arg(i);
            space = space || text[0] == ' ';
        } else if (!in.skip(length)) {
            return QStringLiteral("truncated vocabulary at token %1").arg(i);
        }
    }
    if (!space)
        return QStringLiteral("the vocabulary has no token for a space");
    return {};
}

// Every tensor the shape calls for, once each, with its shape, type and data; nothing else.
QString checkTensors(Reader &in, const Header &header)
{
    auto expected = expectedTensors(header.audioState, header.mels, header.vocab, header.audioLayers,
                                    header.textLayers, header.weightType);
    std::set<QString> seen;
    // Runs to the exact end of the file, so stray bytes after the last tensor are taken for
    // another header and fail the check.
    while (in.left() > 0) {
        qint32 dims = 0, nameLength = 0, type = 0;
        if (!in.i32(dims) || !in.i32(nameLength) || !in.i32(type))
            return QStringLiteral("truncated tensor header");
        // The name length is bounded here, before a buffer of that size is allocated below.
        if (dims < 1 || dims > 3 || nameLength < 1 || nameLength > 256)
            return QStringLiteral("bad tensor header");
        // Missing dimensions count as 1, so a one-dimensional tensor of 512 becomes {512, 1, 1}
        // and matches the expected form.
        std::array<qint64, 3> ne{1, 1, 1};
        for (int d = 0; d < dims; ++d) {
            qint32 n = 0;
            if (!in.i32(n) || n < 1)
                return QStringLiteral("bad tensor shape");
            ne[std::size_t(d)] = n;
        }
        QByteArray name(nameLength, '\0');
        if (!in.bytes(name.data(), nameLength))
            return QStringLiteral("truncated tensor name");
        const QString key = QString::fromLatin1(name);
        const auto it = expected.find(key);
        if (it == expected.end())
            return QStringLiteral("unknown tensor %1").arg(key);
        // Repeats are refused at once, which lets the final count stand for completeness: the
        // names seen are distinct and all expected, so equal numbers mean equal sets.
        if (!seen.insert(key).second)
            return QStringLiteral("tensor %1 twice").arg(key);
        if (ne != it->second.ne)
            return QStringLiteral("tensor %1 has the wrong shape").arg(key);
        if (type != it->second.type)
            return QStringLiteral("tensor %1 has type %2, %3 expected")
                .arg(key)
                .arg(type)
                .arg(it->second.type);
        const TypeSize *size = typeSize(type);
        // Blocks lie along the first dimension, so it must be a multiple of the block's values:
        // with 32 to a block, a row of 512 fits and one of 500 does not.
        if (!size || ne[0] % size->blockValues != 0)
            return QStringLiteral("tensor %1 cannot hold type %2").arg(key).arg(type);
        // The division is exact after the test above. A 512 by 2048 matrix in q5_0 has 1048576
        // values, hence 32768 blocks of 22 bytes, or 720896 bytes.
        const qint64 bytes = ne[0] * ne[1] * ne[2] / size->blockValues * size->blockBytes;
        if (!in.skip(bytes))
            return QStringLiteral("truncated data of tensor %1").arg(key);
    }
    // A model with six layers on each side needs 245 tensors: 11 outside the layers, 15 for each
    // encoder layer and 24 for each decoder layer.
    if (seen.size() != expected.size())
        return QStringLiteral("%1 of %2 tensors present").arg(seen.size()).arg(expected.size());
    return {};
}

QString checkFile(QFile &file, WhisperFileCheck &out)
{
    Reader in(file);
    Header header;
    // Each part in the order the file holds them: every check reads on where the last one ended.
    if (QString error = checkHeader(in, header); !error.isEmpty())
        return error;
    if (QString error = checkMelFilters(in, header); !error.isEmpty())
        return error;
    if (QString error = checkVocabulary(in, header); !error.isEmpty())
        return error;
    if (QString error = checkTensors(in, header); !error.isEmpty())
        return error;
    // The details are filled in only after all four checks passed, so a rejected file keeps the
    // defaults.
    out.multilingual = header.vocab >= 51865;
    out.layers = header.audioLayers;
    out.width = header.audioState;
    return {};
}

// Size classes in the order they are preferred.
int sizeRank(const QString &name)
{
    static const QStringList order{QStringLiteral("base"), QStringLiteral("small"), QStringLiteral("tiny")};
    // The size is the name up to its first dot or dash: "small.en-q5_1" gives "small" and rank 1.
    // Names outside the list, "medium" among them, share rank 3 and come last.
    const QString stem = name.section(QRegularExpression(QStringLiteral("[.-]")), 0, 0);
    const qsizetype at = order.indexOf(stem);
    return at < 0 ? int(order.size()) : int(at);
}

bool englishOnly(const QString &name)
{
    // Looked for anywhere in the name, because a quantisation suffix may follow, as in
    // "base.en-q5_1".
    return name.contains(QLatin1String(".en"));
}

} // namespace

WhisperFileCheck checkWhisperModelFile(const QString &path)
{
    WhisperFileCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        check.problem = QStringLiteral("cannot be read: ") + file.errorString();
        return check;
    }
    check.problem = checkFile(file, check);
    return check;
}

std::vector<InstalledWhisperModel> WhisperModelFolder::models()
{
    // Takes the name out of the file name: "ggml-base.en.bin" gives "base.en". A file called
    // "ggml-.bin" passes the wildcard below but has no name and is left out.
    static const QRegularExpression pattern(QStringLiteral("^ggml-(.+)\\.bin$"));
    std::vector<InstalledWhisperModel> out;
    std::map<QString, Checked> still;
    const QFileInfoList files = QDir(dir_).entryInfoList({QStringLiteral("ggml-*.bin")}, QDir::Files);
    for (const QFileInfo &info : files) {
        const auto m = pattern.match(info.fileName());
        if (!m.hasMatch())
            continue;
        const QString path = info.absoluteFilePath();
        auto cached = checked_.find(path);
        Checked c;
        // Size and modification time together decide whether an earlier result still holds, so an
        // unchanged file is not parsed again at each call. Failed checks are remembered in the
        // same way.
        if (cached != checked_.end() && cached->second.size == info.size() &&
            cached->second.modified == info.lastModified())
            c = cached->second;
        else
            c = Checked{info.size(), info.lastModified(), checkWhisperModelFile(path)};
        still[path] = c;
        InstalledWhisperModel model;
        model.path = path;
        model.name = m.captured(1);
        // A damaged file gives no dependable language information, so its name decides: "base.en"
        // counts as English-only and "base" as multilingual.
        model.multilingual = c.check.ok() ? c.check.multilingual : !englishOnly(model.name);
        model.problem = c.check.problem;
        out.push_back(model);
    }
    // The new map holds just the files found this time, so results for deleted models are dropped.
    checked_ = std::move(still);
    std::sort(out.begin(), out.end(), [](const InstalledWhisperModel &a, const InstalledWhisperModel &b) {
        const int ra = sizeRank(a.name), rb = sizeRank(b.name);
        if (ra != rb)
            return ra < rb;
        // Full precision before a quantised copy of the same size.
        const bool qa = a.name.contains(QLatin1String("-q")), qb = b.name.contains(QLatin1String("-q"));
        if (qa != qb)
            return qb;
        // The name settles the remaining ties, which keeps the order the same from one call to the
        // next.
        return a.name < b.name;
    });
    return out;
}

// Damaged models stay in the result, so callers must test usable() before they pick one. The input
// is expected in the order models() gives.
std::vector<InstalledWhisperModel> modelsFor(const QString &language,
                                             const std::vector<InstalledWhisperModel> &models)
{
    std::vector<InstalledWhisperModel> out;
    const bool english = language == QLatin1String("en");
    for (const InstalledWhisperModel &m : models) {
        if (m.multilingual || english)
            out.push_back(m);
    }
    // For English, a model trained on English alone is better than the multilingual one of
    // the same size; the order among sizes stays.
    if (english) {
        // A stable sort keeps full precision ahead of quantised copies where size and language are
        // equal. For example "base", "base.en-q5_1", "small.en" becomes "base.en-q5_1", "base",
        // "small.en".
        std::stable_sort(out.begin(), out.end(),
                         [](const InstalledWhisperModel &a, const InstalledWhisperModel &b) {
                             const int ra = sizeRank(a.name), rb = sizeRank(b.name);
                             if (ra != rb)
                                 return ra < rb;
                             return englishOnly(a.name) && !englishOnly(b.name);
                         });
    }
    return out;
}

} // namespace tavimor::real
