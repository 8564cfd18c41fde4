/*
 * Fetches a speech model over HTTP into a .part file, hashing it on the way, and renames it to its
 * final name once size, SHA-1 and layout have passed. ModelDownload drives one transfer: start()
 * checks address, folder and disk space, the reply's signals then feed onData() and onFinished(),
 * and complete() reports the outcome. ModelManager owns at most one running download, turns its
 * callbacks into the state that status() returns, and notifies its handlers. The flush and rename
 * run on a detached thread, which posts its result back to the application object's thread.
 */
#include "platform/linux/whisper/ModelManager.h"

#include "platform/Log.h"
#include "platform/linux/pocketsphinx/SphinxModels.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>

#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tavimor::real
{

namespace
{

constexpr int kTransferTimeoutMs = 30000; // no data for this long: the server is gone
// Space required beyond the model's own size: a model of 147951465 bytes needs at least 179951465
// available before the transfer starts.
constexpr qint64 kDiskReserve = 32 * 1000 * 1000;

QString megabytes(qint64 bytes)
{
    // Adding half a million rounds to the nearest megabyte: 147951465 becomes 148451465 and gives
    // "148 MB". Two different sizes can therefore share one text, which onData() allows for.
    return QString::number((bytes + 500000) / 1000000) + QStringLiteral(" MB");
}

// The HTTP status is used only for errors without a case of their own: a 404 gets its specific
// text, while a 500 falls to the default branch and is shown by number.
QString networkError(QNetworkReply::NetworkError error, int httpStatus)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("il server non si trova (rete assente?)");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("il server ha rifiutato la connessione");
    case QNetworkReply::TimeoutError:
    // Aborts made by cancel() or fail() are sorted out in onFinished() before this function is
    // asked, so a cancelled operation seen here has another cause, such as Qt's transfer timeout.
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("il server non risponde");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("la connessione si è interrotta prima della fine: riprova");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("la connessione sicura non è verificabile (certificato non valido)");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("il server rimanda a un indirizzo non sicuro");
    case QNetworkReply::ContentNotFoundError:
        return QStringLiteral("il modello non c'è all'indirizzo indicato (errore 404)");
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("rete non disponibile");
    default:
        if (httpStatus >= 400)
            return QStringLiteral("il server ha risposto con l'errore %1").arg(httpStatus);
        return QStringLiteral("errore di rete %1").arg(int(error));
    }
}

QString failed(const QString &why)
{
    return QStringLiteral("Download non riuscito: ") + why;
}

// Flushes the file's data to the disk and moves it over the target in one rename, so that the
// target is either the old file, none, or the whole new one, even after a power cut.
QString flushAndRename(const QString &part, const QString &target)
{
    const QByteArray from = QFile::encodeName(part);
    const QByteArray to = QFile::encodeName(target);
    // fsync() works on the file and not on the descriptor that wrote it, so reopening it read-only
    // is enough to flush what QFile wrote earlier.
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        return QStringLiteral("impossibile scrivere il file sul disco");
    }
    ::close(fd);
    // The sync has to come first: otherwise the new name could reach the disk before the contents
    // and a power cut would leave a damaged model under the name the program loads.
    if (::rename(from.constData(), to.constData()) != 0)
        return QStringLiteral("impossibile mettere il modello al suo posto");
    // The rename is a change to the folder, so the folder is synced as well. A failure here is not
    // reported, because the complete model already stands under its final name.
    const int dir = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace

ModelDownload::ModelDownload(QNetworkAccessManager &network, WhisperModelInfo model, QString folder)
    : network_(network), model_(std::move(model)), folder_(std::move(folder))
{
}

ModelDownload::~ModelDownload()
{
    // The signals are disconnected before abort(), which emits finished at once and would
    // otherwise run onFinished() on an object being destroyed.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    if (part_.isOpen())
        part_.close();
    // Until complete() has run, the .part may still be on disk, even with the flush thread at work
    // on it, so it goes with the object.
    if (!done_)
        QFile::remove(partPath());
}

QString ModelDownload::partPath() const
{
    return folder_ + u'/' + model_.fileName() + QStringLiteral(".part");
}

QString ModelDownload::targetPath() const
{
    return folder_ + u'/' + model_.fileName();
}

void ModelDownload::start(const QString &address)
{
    // Trailing slashes are cut so that the join below adds exactly one: an address ending in
    // "models//" is reduced to "models" before the file name is appended.
    QString base = address.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    // Strict mode makes a malformed address invalid instead of letting QUrl repair it, so the
    // check below can refuse it.
    const QUrl url(base + u'/' + model_.fileName(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        complete(failed(QStringLiteral("indirizzo di download non valido (%1)").arg(address)));
        return;
    }
    if (!QDir().mkpath(folder_)) {
        complete(failed(QStringLiteral("impossibile creare la cartella %1").arg(folder_)));
        return;
    }
    const QStorageInfo disk(folder_);
    // The folder exists by now, so its volume can be looked up. When the free space cannot be
    // told, the download goes ahead, and a write that fails is caught in onData().
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < model_.bytes + kDiskReserve) {
        complete(
            failed(QStringLiteral("spazio su disco insufficiente, servono %1").arg(megabytes(model_.bytes))));
        return;
    }
    // A part left by a download that was cut short goes first.
    QFile::remove(partPath());
    part_.setFileName(partPath());
    if (!part_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        complete(failed(QStringLiteral("impossibile scrivere in %1").arg(folder_)));
        return;
    }

    qCInfo(log::dictation) << "downloading" << model_.fileName() << "from" << url.toDisplayString();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tavimor"));
    // The reply reports through the event loop, so connecting after get() misses no signal.
    reply_ = network_.get(request);
    connect(reply_, &QNetworkReply::readyRead, this, [this] { onData(); });
    connect(reply_, &QNetworkReply::finished, this, [this] { onFinished(); });
}

void ModelDownload::cancel()
{
    // Without a reply there is nothing to stop: either start() has not sent a request, or
    // onFinished() has taken over. A cancel during the final flush therefore has no effect and the
    // model is still installed.
    if (done_ || !reply_)
        return;
    // Set before abort(), because onFinished() runs inside that call and reads the flag.
    cancelled_ = true;
    reply_->abort(); // finished follows at once
}

void ModelDownload::fail(const QString &why)
{
    // The first reason is kept. It is stored before abort(), since onFinished() runs inside that
    // call and reads it; callers must return right afterwards because reply_ is null by then. When
    // fail() is reached from onFinished() itself, the reply has already ended, abort() does
    // nothing, and onFinished() picks the reason up as it goes on.
    if (!failure_.isEmpty())
        return;
    failure_ = why;
    reply_->abort();
}

void ModelDownload::onData()
{
    if (!failure_.isEmpty() || cancelled_)
        return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        return; // an error page, or a redirect's body: not the model
    // Until some data has been counted, the announced length is compared with the catalogue's,
    // which refuses a wrong file before a byte is written. A server that announces no length
    // passes here and is held to the size by the checks that follow.
    if (received_ == 0) {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != model_.bytes) {
            QString offered = megabytes(length.toLongLong()), expected = megabytes(model_.bytes);
            // Sizes that round alike would give a senseless message: 148000000 and 147951465 both
            // read "148 MB", so the exact byte counts are shown instead.
            if (offered == expected) {
                offered = QStringLiteral("%1 byte").arg(length.toLongLong());
                expected = QStringLiteral("%1 byte").arg(model_.bytes);
            }
            fail(QStringLiteral("il server offre un file di %1 invece di %2").arg(offered, expected));
            return;
        }
    }
    const QByteArray data = reply_->readAll();
    // Tested before writing, so the .part never grows past the expected size, even when no length
    // was announced.
    if (received_ + data.size() > model_.bytes) {
        fail(QStringLiteral("il file scaricato è più grande del previsto"));
        return;
    }
    if (part_.write(data) != data.size()) {
        fail(QStringLiteral("impossibile scrivere in %1 (disco pieno?)").arg(folder_));
        return;
    }
    // Hash and count advance only after the write was accepted, so both describe the same bytes as
    // the file; checkReceived() relies on this.
    hash_.addData(data);
    received_ += data.size();
    if (progress)
        progress(received_, model_.bytes);
}

QString ModelDownload::checkReceived()
{
    // The size is compared before the hash so that a short transfer is reported as interrupted and
    // not as damaged.
    if (received_ != model_.bytes)
        return QStringLiteral("il download si è interrotto prima della fine (%1 su %2): riprova")
            .arg(megabytes(received_), megabytes(model_.bytes));
    // toHex() yields lower-case digits and the comparison is exact, so the catalogue's SHA-1 must
    // be lower case too.
    if (hash_.result().toHex() != model_.sha1)
        return QStringLiteral("il file scaricato è danneggiato (checksum diverso): riprova");
    // QFile buffers its writes, so a full disk may show only here. The data must also be out of
    // the buffer before the layout check, which opens the file again by its path.
    if (!part_.flush())
        return QStringLiteral("impossibile scrivere in %1 (disco pieno?)").arg(folder_);
    part_.close();
    const WhisperFileCheck check = checkWhisperModelFile(partPath());
    if (!check.ok()) {
        qCWarning(log::dictation) << "the downloaded model does not check out:" << check.problem;
        return QStringLiteral("il file scaricato non è un modello Whisper utilizzabile");
    }
    return {};
}

void ModelDownload::onFinished()
{
    if (!reply_)
        return;
    // This call can still end in fail(), for example on a write error, which is why failure_ is
    // examined only after it.
    if (reply_->error() == QNetworkReply::NoError)
        onData(); // whatever arrived with the end
    QNetworkReply *reply = reply_;
    // From here cancel() finds no reply and does nothing. The local pointer stays usable below
    // because deleteLater() acts only once control is back in the event loop.
    reply_ = nullptr;
    reply->deleteLater();

    QString error;
    // An aborted reply carries an error of its own, so a cancel and a recorded failure are tested
    // before reply->error(). A cancel leaves the text empty, which is what the finished callback
    // expects.
    if (cancelled_) {
        qCInfo(log::dictation) << "model download cancelled";
    } else if (!failure_.isEmpty()) {
        error = failed(failure_);
    } else if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        error = failed(networkError(reply->error(), status));
    } else if (const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
               status != 200) {
        error = failed(QStringLiteral("il server ha risposto con il codice %1").arg(status));
    } else {
        error = checkReceived();
        if (!error.isEmpty())
            error = failed(error);
    }
    if (part_.isOpen())
        part_.close();
    // An empty error alone does not mean success, since a cancelled download has one too.
    if (cancelled_ || !error.isEmpty()) {
        QFile::remove(partPath());
        if (!error.isEmpty())
            qCWarning(log::dictation) << "model download failed:" << error;
        complete(error);
        return;
    }

    // The flush to disk of a large file may take a while: not on the main thread.
    QPointer<ModelDownload> self(this);
    // The thread works on copies of the paths and never looks at self. The pointer is tested in
    // the posted function, on the thread where the object lives and is destroyed.
    std::thread([self, part = partPath(), target = targetPath()] {
        const QString problem = flushAndRename(part, target);
        // Posted to the application object because this download may be gone before the flush
        // ends.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, problem, part] {
                // With the download gone nobody is told the result: a rename that succeeded
                // stands, and a failed one has its .part removed.
                if (!self) {
                    if (!problem.isEmpty())
                        QFile::remove(part);
                    return;
                }
                if (!problem.isEmpty()) {
                    QFile::remove(part);
                    self->complete(failed(problem));
                    return;
                }
                qCInfo(log::dictation) << "model installed:" << self->targetPath();
                self->complete(QString());
            },
            Qt::QueuedConnection);
    }).detach();
}

void ModelDownload::complete(const QString &error)
{
    // Set before the callback, which may give the object away; the destructor reads it to decide
    // whether a .part is left to remove.
    done_ = true;
    if (finished)
        finished(error);
}

// An empty folder selects the user's default one. models_ is built from folder_, which works
// because folder_ is declared before it.
ModelManager::ModelManager(QString folder)
    : folder_(folder.isEmpty() ? defaultUserModelsDir() : folder), models_(folder_)
{
}

ModelManager::~ModelManager()
{
    // Ends a running transfer while the members its callbacks use, several of them declared after
    // download_, still exist.
    download_.reset();
}

platform::RecognitionModels::Status ModelManager::status()
{
    Status s;
    const std::vector<InstalledWhisperModel> all = models_.models();
    // Any language but English selects the multilingual models, and Italian stands for them here.
    // The list comes in order of preference, so the first usable entry is the one to show.
    const std::vector<InstalledWhisperModel> multilingual = modelsFor(QStringLiteral("it"), all);
    for (const InstalledWhisperModel &m : multilingual) {
        if (m.usable()) {
            s.installed = QStringLiteral("Whisper ") + m.name;
            break;
        }
    }
    if (s.installed.isEmpty()) {
        for (const InstalledWhisperModel &m : all) {
            if (m.usable()) {
                s.installed = QStringLiteral("Whisper ") + m.name + QStringLiteral(" (solo inglese)");
                break;
            }
        }
    }
    for (const InstalledWhisperModel &m : all) {
        if (!m.usable()) {
            s.problem = QStringLiteral("Il modello ") + m.fileName() +
                        QStringLiteral(" è danneggiato e non viene usato");
            break;
        }
    }
    // Offered while no multilingual model can serve, or while the offered one is damaged.
    bool offeredBroken = false;
    for (const InstalledWhisperModel &m : all)
        offeredBroken = offeredBroken || (m.fileName() == offer_.fileName() && !m.usable());
    // The closing bracket marks the English-only text built above, so a change to that suffix must
    // be matched here.
    if (s.installed.isEmpty() || s.installed.endsWith(QLatin1String(")")) || offeredBroken) {
        s.offer = offer_.label();
        s.offerBytes = offer_.bytes;
    }
    s.downloading = download_ != nullptr;
    s.received = received_;
    s.total = offer_.bytes;
    s.error = error_;
    return s;
}

void ModelManager::download(const QString &address)
{
    // A second request while one is running is ignored, so the running transfer keeps its progress
    // and its error state.
    if (download_)
        return;
    if (!network_)
        network_ = std::make_unique<QNetworkAccessManager>();
    error_.clear();
    received_ = 0;
    download_ = std::make_unique<ModelDownload>(*network_, offer_, folder_);
    // Both callbacks are set before start(), which may call finished before it returns, for
    // instance on a malformed address.
    download_->progress = [this](qint64 received, qint64) {
        received_ = received;
        announce();
    };
    download_->finished = [this](const QString &error) {
        error_ = error;
        // The download is inside its own call: it goes on the next turn of the loop.
        std::shared_ptr<ModelDownload> done(download_.release());
        // Posting to guard_ drops the call if the manager is destroyed first, and the captured
        // pointer then frees the download. download_ is already empty at this point, so status()
        // no longer reports a transfer when the change is announced.
        QMetaObject::invokeMethod(
            &guard_,
            [this, done] {
                announce();
                if (!done->cancelled() && error_.isEmpty() && installed_)
                    installed_();
            },
            Qt::QueuedConnection);
    };
    announce();
    download_->start(address);
}

void ModelManager::cancel()
{
    if (download_)
        download_->cancel();
}

void ModelManager::announce()
{
    if (changed_)
        changed_();
}

} // namespace tavimor::real
