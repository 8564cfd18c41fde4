#pragma once

#include "platform/Recognition.h"
#include "platform/linux/whisper/WhisperModels.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace tavimor::real
{

// Downloads one model into a folder. The data goes to <file>.part beside the model; only once
// its size and SHA-1 match the catalogue's and its layout checks out is it moved, in one
// rename, to the name the program loads. Whatever happens before (an error, a cancel, a
// crash), no file the program would load is left: a stale .part is replaced by the next
// download. Redirects are followed (never from https to http), TLS peers are verified
// (Qt's default). Main thread; the final flush to disk runs on a thread of its own.
class ModelDownload : public QObject
{
public:
    ModelDownload(QNetworkAccessManager &network, WhisperModelInfo model, QString folder);
    ~ModelDownload() override;

    // Called as data arrives.
    std::function<void(qint64 received, qint64 total)> progress;
    // Called once: an empty text when the model is in place, else why not, in Italian.
    std::function<void(const QString &error)> finished;

    // From `address`, a folder URL (http or https) the file name is appended to.
    void start(const QString &address);
    // Ends the download; `finished` is then called with an empty error and cancelled() true.
    void cancel();
    bool cancelled() const { return cancelled_; }

    QString partPath() const;
    QString targetPath() const;

private:
    void onData();
    void onFinished();
    void fail(const QString &why);
    void complete(const QString &error);
    QString checkReceived();

    QNetworkAccessManager &network_;
    WhisperModelInfo model_;
    QString folder_;
    QPointer<QNetworkReply> reply_;
    QFile part_;
    QCryptographicHash hash_{QCryptographicHash::Sha1};
    qint64 received_ = 0;
    bool cancelled_ = false;
    bool done_ = false;
    QString failure_; // set when the download was stopped on purpose
};

// What the panel's model row shows and does: the installed model, the download of the
// recommended one, its progress and its failure.
class ModelManager : public platform::RecognitionModels
{
public:
    explicit ModelManager(QString folder = QString());
    ~ModelManager() override;

    Status status() override;
    void download(const QString &address) override;
    void cancel() override;
    void setChangedHandler(std::function<void()> handler) override { changed_ = std::move(handler); }

    // Called after a model was put in place (the recogniser loads it ahead of dictation).
    void setInstalledHandler(std::function<void()> handler) { installed_ = std::move(handler); }

    // The model the download offers; the recommended one unless a test says otherwise.
    void setOffer(const WhisperModelInfo &model) { offer_ = model; }

private:
    void announce();

    QString folder_;
    WhisperModelFolder models_;
    WhisperModelInfo offer_ = recommendedWhisperModel();
    QObject guard_; // what the manager posts to itself dies with it
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<ModelDownload> download_;
    qint64 received_ = 0;
    QString error_;
    std::function<void()> changed_;
    std::function<void()> installed_;
};

} // namespace tavimor::real
