// The structural check of model files, on a model generated here, and the order in which the
// models of a folder are preferred.
#include "platform/linux/whisper/WhisperModels.h"
#include "platform/linux/whisper/ToyWhisperModel.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace tavimor::real;

namespace
{

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because the ASSERT macros need it. Their failure leaves only this function, not the
// test that called it.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// Copies bytes because `at` need not be aligned for an int. The non-const data() detaches the
// array first, so other copies that share its content, such as the suite's model, stay intact.
void setI32(QByteArray &data, qsizetype at, qint32 value)
{
    std::memcpy(data.data() + at, &value, sizeof value);
}

// Where the first tensor's header starts in a toy model: after magic, 11 values, the mel
// filters (80 x 201 floats) and the vocabulary.
qsizetype firstTensor(const QByteArray &model)
{
    // 4 + 44 + 8 + 64320 = 64376, the offset of the token count. The damages below that touch the
    // vocabulary repeat this sum.
    qsizetype at = 4 + 11 * 4 + 8 + 80 * 201 * 4;
    qint32 tokens = 0;
    std::memcpy(&tokens, model.constData() + at, 4);
    at += 4;
    for (qint32 i = 0; i < tokens; ++i) {
        quint32 length = 0;
        std::memcpy(&length, model.constData() + at, 4);
        // A token is stored as a 4-byte length and then its bytes, so a token of one character
        // moves on by 5.
        at += 4 + length;
    }
    return at;
}

// The model is generated once for the suite and only read by the tests; damage is done to copies.
class ModelFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        ASSERT_TRUE(writeToyWhisperModel(dir->filePath("ggml-toy.bin")));
        toy = new QByteArray(readAll(dir->filePath("ggml-toy.bin")));
    }
    static void TearDownTestSuite()
    {
        delete toy;
        delete dir;
    }
    static QTemporaryDir *dir;
    static QByteArray *toy;
};
QTemporaryDir *ModelFiles::dir = nullptr;
QByteArray *ModelFiles::toy = nullptr;

TEST_F(ModelFiles, AGeneratedModelChecksOut)
{
    const WhisperFileCheck check = checkWhisperModelFile(dir->filePath("ggml-toy.bin"));
    EXPECT_TRUE(check.ok()) << check.problem.toStdString();
    EXPECT_TRUE(check.multilingual);
    EXPECT_EQ(check.layers, 1);
    EXPECT_EQ(check.width, 64);
}

// Each damage whisper.cpp would read past, allocate without bound for, or abort on.
TEST_F(ModelFiles, DamagedFilesAreRefused)
{
    // The offset is taken from the intact model and holds for the copies too, as long as nothing
    // before it changes length.
    const qsizetype tensors = firstTensor(*toy);
    const struct {
        const char *what;
        std::function<QByteArray(QByteArray)> damage;
    } table[] = {
        {"empty file", [](QByteArray) { return QByteArray(); }},
        {"another kind of file", [](QByteArray) { return QByteArray("<html>Not Found</html>"); }},
        {"cut in the header", [](QByteArray m) { return m.left(30); }},
        {"cut in the vocabulary", [&](QByteArray m) { return m.left(tensors - 100); }},
        {"cut in a tensor's data", [](QByteArray m) { return m.left(m.size() - 1000); }},
        {"one byte short", [](QByteArray m) { return m.left(m.size() - 1); }},
        {"bytes after the last tensor", [](QByteArray m) { return m + QByteArray(12, '\x7f'); }},
        {"no tensors at all", [&](QByteArray m) { return m.left(tensors); }},
        {"a token 2 GB long",
         [&](QByteArray m) {
             // The extra 4 skips the token count, so this overwrites the length of the first
             // token, at offset 64380, with 2147483647.
             setI32(m, 4 + 11 * 4 + 8 + 80 * 201 * 4 + 4, 0x7fffffff);
             return m;
         }},
        {"a vocabulary without a space",
         [&](QByteArray m) {
             // Token 220 is " ": make it "!".
             qsizetype at = 4 + 11 * 4 + 8 + 80 * 201 * 4 + 4;
             // Steps over tokens 0 to 219, which leaves `at` on the length of token 220 and its
             // text 4 bytes further. One character replaces another, so the lengths still add up
             // and only the content is wrong.
             for (int i = 0; i < 220; ++i) {
                 quint32 length = 0;
                 std::memcpy(&length, m.constData() + at, 4);
                 at += 4 + length;
             }
             m[at + 4] = '!';
             return m;
         }},
        {"a huge encoder",
         [](QByteArray m) {
             // The header values follow the 4-byte magic, 4 bytes each, so value number 4, counted
             // from 0, is at offset 20.
             setI32(m, 4 + 4 * 4, 100000); // n_audio_layer
             return m;
         }},
        {"a width the heads do not divide",
         [](QByteArray m) {
             // The toy model is 64 wide, and 64 divided by 3 leaves 1.
             setI32(m, 4 + 3 * 4, 3); // n_audio_head
             return m;
         }},
        {"an unknown weight format",
         [](QByteArray m) {
             setI32(m, 4 + 10 * 4, 5);
             return m;
         }},
        {"a tensor name length that is negative",
         [&](QByteArray m) {
             // Read as unsigned, -5 would be a length of 4294967291.
             setI32(m, tensors + 4, -5);
             return m;
         }},
        {"a tensor of another type",
         [&](QByteArray m) {
             setI32(m, tensors + 8, 12);
             return m;
         }},
        {"a tensor of another shape",
         [&](QByteArray m) {
             setI32(m, tensors + 12, 65);
             return m;
         }},
        {"random bytes",
         [](QByteArray m) {
             // A fixed seed gives the same bytes in each run, so a failure can be repeated. The
             // top byte is taken because the low bits of such a generator repeat after a few
             // steps. The first state is 3429651764, which gives 0xCC.
             quint32 x = 7;
             for (char &c : m) {
                 x = x * 1103515245u + 12345u;
                 c = char(x >> 24);
             }
             return m;
         }},
    };
    // The rows reuse one path, so writeAll() has to truncate: the rest of a longer file before it
    // would otherwise follow the shorter one.
    for (const auto &row : table) {
        const QString path = dir->filePath("damaged.bin");
        writeAll(path, row.damage(*toy));
        const WhisperFileCheck check = checkWhisperModelFile(path);
        EXPECT_FALSE(check.ok()) << row.what;
    }
    EXPECT_FALSE(checkWhisperModelFile(dir->filePath("missing.bin")).ok());
}

TEST(ModelFolder, PrefersBaseThenSmallThenTinyAndEnglishOnlyModelsOnlyForEnglish)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeToyWhisperModel(dir.filePath("ggml-base.bin")));
    // The copies have the same content, so the order expected below can come only from their
    // names. They are created in a different order from it.
    for (const char *name : {"ggml-tiny.bin", "ggml-small.bin", "ggml-base-q5_1.bin", "ggml-medium.bin"})
        ASSERT_TRUE(QFile::copy(dir.filePath("ggml-base.bin"), dir.filePath(name)));
    // An English-only model says so in its vocabulary, whatever its name.
    WhisperShape english;
    // whisper.cpp takes a vocabulary of 51865 tokens or more as multilingual, so this is one token
    // below the limit.
    english.vocab = 51864;
    ASSERT_TRUE(writeToyWhisperModel(dir.filePath("ggml-base.en.bin"), english));
    writeAll(dir.filePath("ggml-base.bin.part"), "partial"); // a download in progress: not a model
    writeAll(dir.filePath("notes.txt"), "x");

    WhisperModelFolder folder(dir.path());
    const auto all = folder.models();
    QStringList names;
    for (const auto &m : all)
        names << m.name;
    // Variants of base stay together ahead of small and tiny. A size outside these three, medium,
    // is still listed, but last.
    EXPECT_EQ(names, (QStringList{"base", "base.en", "base-q5_1", "small", "tiny", "medium"}));

    const auto namesFor = [&](const char *language) {
        QStringList out;
        for (const auto &m : modelsFor(QString::fromLatin1(language), all))
            out << m.name;
        return out;
    };
    EXPECT_EQ(namesFor("it"), (QStringList{"base", "base-q5_1", "small", "tiny", "medium"}));
    // For English, base.en moves ahead of base, and the others keep their order. For Italian,
    // above, it is left out altogether.
    EXPECT_EQ(namesFor("en"), (QStringList{"base.en", "base", "base-q5_1", "small", "tiny", "medium"}));
}

TEST(ModelFolder, AFileIsCheckedAgainWhenItChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ggml-base.bin");
    writeAll(path, "not yet a model");
    WhisperModelFolder folder(dir.path());
    // An unusable file is still listed, with its problem, so that a damaged model can be told from
    // a missing one.
    ASSERT_EQ(folder.models().size(), 1u);
    EXPECT_FALSE(folder.models()[0].usable());

    ASSERT_TRUE(writeToyWhisperModel(path));
    // Asks the same folder object again, after the file at the same path was replaced: an answer
    // remembered from the first check would still say unusable.
    const auto models = folder.models();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_TRUE(models[0].usable()) << models[0].problem.toStdString();
}

} // namespace
