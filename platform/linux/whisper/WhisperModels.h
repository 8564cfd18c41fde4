#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace tavimor::real
{

// A Whisper model that can be downloaded: its file on the model host, the exact size the host
// serves and the SHA-1 that whisper.cpp publishes for it (models/README.md of its sources).
struct WhisperModelInfo {
    QString name;     // "base"
    qint64 bytes = 0; // exact size of the file
    QByteArray sha1;  // lower-case hex
    int memoryMb = 0; // memory decoding needs, about (whisper.cpp's own figures)
    QString fileName() const { return QStringLiteral("ggml-") + name + QStringLiteral(".bin"); }
    QString label() const { return QStringLiteral("Whisper ") + name; }
};

// The multilingual models, smallest first.
const std::vector<WhisperModelInfo> &whisperCatalogue();
// The one the panel offers: quick enough on two cores, good enough in every language.
const WhisperModelInfo &recommendedWhisperModel();

// What the structural check of a model file found.
struct WhisperFileCheck {
    QString problem; // empty when the file can be handed to whisper.cpp; English, for the log
    bool multilingual = false;
    int layers = 0; // encoder layers
    int width = 0;  // n_audio_state
    bool ok() const { return problem.isEmpty(); }
};

// Walks the whole layout of a ggml Whisper model (header, mel filters, vocabulary, the header
// and the extent of every tensor) without reading the weights, and refuses anything that
// whisper.cpp would read past the end of, allocate without bound, or abort on: whisper.cpp
// itself trusts the file. A few milliseconds for a real model.
WhisperFileCheck checkWhisperModelFile(const QString &path);

// A model file found in the models folder: ggml-<name>.bin.
struct InstalledWhisperModel {
    QString path;
    QString name; // "base", "small.en", "base-q5_1"
    bool multilingual = false;
    QString problem; // why it cannot be used (English, for the log); empty when usable
    bool usable() const { return problem.isEmpty(); }
    QString fileName() const { return QStringLiteral("ggml-") + name + QStringLiteral(".bin"); }
    bool operator==(const InstalledWhisperModel &) const = default;
};

// The models of a folder, the preferred first: base, small, tiny, then any other by name;
// for English, an English-only model before the multilingual one of the same size. Each
// file is checked once per size and modification time. Main thread only.
class WhisperModelFolder
{
public:
    explicit WhisperModelFolder(QString dir) : dir_(std::move(dir)) {}
    const QString &dir() const { return dir_; }
    // Reads the folder again.
    std::vector<InstalledWhisperModel> models();

private:
    struct Checked {
        qint64 size = 0;
        QDateTime modified;
        WhisperFileCheck check;
    };
    QString dir_;
    std::map<QString, Checked> checked_;
};

// Orders models for a language ("it", "en"): those that serve it first, preferred first.
// Models that cannot serve it (an English-only model for Italian) are left out.
std::vector<InstalledWhisperModel> modelsFor(const QString &language,
                                             const std::vector<InstalledWhisperModel> &models);

} // namespace tavimor::real
