// The model download against an HTTP server this test runs on the loopback interface: what is
// on disk and what the panel is told after a success, a wrong checksum, a body cut short, a
// server error, a cancel, a redirect and a server that does not pass the TLS check.
#include "platform/linux/whisper/ModelManager.h"
#include "platform/linux/whisper/ToyWhisperModel.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using tavimor::real::ModelManager;
using tavimor::real::WhisperModelInfo;

namespace
{

// Answers GET requests by path, on 127.0.0.1 only. Each answer is a function of the socket.
class LoopbackHttp
{
public:
    using Answer = std::function<void(QTcpSocket &)>;

    // The caller may hand in another kind of server, such as a QSslServer, and the same routes are
    // then answered over TLS. This object takes ownership of it.
    explicit LoopbackHttp(std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>())
        : server_(std::move(server))
    {
        // The signal comes once a connection is in the pending queue; for a QSslServer that is
        // after the TLS handshake, so serve() is not given a socket whose handshake failed. The
        // loop empties the queue, as it may hold more than one connection.
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
            while (QTcpSocket *socket = server_->nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system pick a free port, so test runs side by side do not collide.
        // address() reads the chosen port back, so it is only meaningful if listening succeeded.
        listening_ = server_->listen(QHostAddress::LocalHost, 0);
    }
    bool listening() const { return listening_; }
    QString address(const QString &scheme = QStringLiteral("http")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server_->serverPort());
    }
    // Paths are matched exactly, and a second route for the same path replaces the first.
    void route(const QByteArray &path, Answer answer) { routes_[path] = std::move(answer); }
    QList<QByteArray> asked;
    std::vector<QPointer<QTcpSocket>> held; // sockets left open on purpose

    // Ends with the blank line that closes an HTTP head, so the caller writes the body, if there
    // is one, straight after it. A Content-Length is not added here: an answer states its own,
    // which lets a test state a wrong one or none.
    static QByteArray head(int status, const char *reason, const QList<QByteArray> &headers)
    {
        QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        for (const QByteArray &line : headers)
            h += line + "\r\n";
        return h + "\r\n";
    }

private:
    void serve(QTcpSocket *socket)
    {
        // A request can arrive in several reads. The buffer is shared with the handler below, so
        // it keeps its content from one readyRead to the next and goes away with the connection.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // A GET has no body, so the blank line ends the request. Until it has arrived, the
            // handler returns and waits for more data.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The second word of the request line: "GET /ok/ggml-toy.bin HTTP/1.1" gives
            // "/ok/ggml-toy.bin". With value(1), a line without a space gives an empty path
            // instead of an index out of range.
            const QByteArray path = buffer->split(' ').value(1);
            // A connection that is kept open can carry another request, which must start with an
            // empty buffer.
            buffer->clear();
            // Noted before the lookup, so paths answered with 404 are in the list too.
            asked << path;
            const auto it = routes_.find(path);
            if (it == routes_.end()) {
                socket->write(head(404, "Not Found", {"Content-Length: 0"}));
                return;
            }
            it->second(*socket);
        });
        // The signal comes from the socket itself, so it is deleted later, from the event loop,
        // and not inside its own signal.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    std::unique_ptr<QTcpServer> server_;
    std::map<QByteArray, Answer> routes_;
    bool listening_ = false;
};

// The answer holds its own copy of the body, so the caller's array may go away. The length is
// stated because the connection stays open afterwards: the client could not tell the end of the
// body otherwise.
LoopbackHttp::Answer whole(const QByteArray &body)
{
    return [body](QTcpSocket &s) {
        s.write(LoopbackHttp::head(200, "OK", {"Content-Length: " + QByteArray::number(body.size())}));
        s.write(body);
    };
}

// Each test gets a fresh folder, server and manager. Server and manager share the test's thread
// and its event loop, so nothing moves unless the test waits through testsupport.
class ModelDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.listening());
        ASSERT_TRUE(tavimor::real::writeToyWhisperModel(source.filePath("ggml-toy.bin")));
        QFile f(source.filePath("ggml-toy.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        model = f.readAll();
        // Size and SHA-1 come from the very bytes the server will send, so a download counts as
        // correct only if it matches them.
        info = WhisperModelInfo{QStringLiteral("toy"), model.size(),
                                QCryptographicHash::hash(model, QCryptographicHash::Sha1).toHex(), 10};
        manager.setOffer(info);
        manager.setChangedHandler([this] { ++changes; });
        manager.setInstalledHandler([this] { ++installs; });
    }

    // Downloads from `address` and waits until the manager is done with it.
    void download(const QString &address)
    {
        manager.download(address);
        // The call must have an effect at once: either a download runs or an error is set, as for
        // an address that is refused. Without this check, a manager that did nothing would pass
        // the wait below immediately. A failed ASSERT leaves only this helper, and the test goes
        // on.
        ASSERT_TRUE(manager.status().downloading || !manager.status().error.isEmpty());
        ASSERT_TRUE(testsupport::until([&] { return !manager.status().downloading; }));
        testsupport::settle(50); // what the manager posts to itself
    }

    // Hidden files count as well, so a leftover whose name starts with a dot would be noticed.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;    // the models folder
    QTemporaryDir source; // where the model is made
    LoopbackHttp server;
    QByteArray model;
    WhisperModelInfo info;
    // Must stay below `dir`: members are initialised in the order of declaration, and this one
    // needs the folder's path. It is also destroyed first, while the folder and the server still
    // exist.
    ModelManager manager{dir.path()};
    int changes = 0;
    int installs = 0;
};

// One manager goes through the whole table, so the rows also show that an error or an installed
// model does not carry over into the next download.
TEST_F(ModelDownload, ServerAnswers)
{
    QByteArray wrongByte = model;
    // The XOR with 0x55 flips four bits, so the byte is sure to change (0x00 becomes 0x55). The
    // size stays the same, which leaves the checksum as the only thing that can tell.
    wrongByte[wrongByte.size() / 2] = char(wrongByte[wrongByte.size() / 2] ^ 0x55);
    server.route("/ok/ggml-toy.bin", whole(model));
    server.route("/wrong/ggml-toy.bin", whole(wrongByte));
    server.route("/moved/ggml-toy.bin", [](QTcpSocket &s) {
        s.write(LoopbackHttp::head(302, "Found", {"Location: /ok/ggml-toy.bin", "Content-Length: 0"}));
    });
    // Promises the full length and sends half. disconnectFromHost() closes only after the pending
    // data is written, so the client does receive that half.
    server.route("/cut/ggml-toy.bin", [this](QTcpSocket &s) {
        s.write(LoopbackHttp::head(200, "OK", {"Content-Length: " + QByteArray::number(model.size())}));
        s.write(model.left(model.size() / 2));
        s.disconnectFromHost();
    });
    // Without a Content-Length the body ends where the connection closes, so to HTTP this is a
    // complete answer. Only the size known from the offer shows that half is missing, hence the
    // error that names both amounts.
    server.route("/cut-no-length/ggml-toy.bin", [this](QTcpSocket &s) {
        s.write(LoopbackHttp::head(200, "OK", {"Connection: close"}));
        s.write(model.left(model.size() / 2));
        s.disconnectFromHost();
    });
    // Consistent in itself: the 10 extra bytes are both announced and sent. It is the offered size
    // that the answer contradicts.
    server.route("/longer/ggml-toy.bin", [this](QTcpSocket &s) {
        s.write(LoopbackHttp::head(200, "OK", {"Content-Length: " + QByteArray::number(model.size() + 10)}));
        s.write(model + QByteArray(10, 'x'));
    });
    server.route("/error/ggml-toy.bin", [](QTcpSocket &s) {
        s.write(LoopbackHttp::head(500, "Internal Server Error", {"Content-Length: 5"}) + "oops!");
    });

    // Rounds to the nearest megabyte: 1600000 bytes become 2100000 / 1000000, so "2 MB". It must
    // round and format as the manager does, since the whole message is compared.
    const auto mb = [](qint64 bytes) { return QString::number((bytes + 500000) / 1000000) + " MB"; };
    const struct {
        const char *what;
        QString address;
        QString error; // empty: installed
    } table[] = {
        {"success", server.address() + "/ok", {}},
        {"success, address ending in a slash", server.address() + "/ok/", {}},
        {"a redirect", server.address() + "/moved", {}},
        {"a wrong checksum", server.address() + "/wrong",
         "Download non riuscito: il file scaricato è danneggiato (checksum diverso): riprova"},
        {"a body cut short", server.address() + "/cut",
         "Download non riuscito: la connessione si è interrotta prima della fine: riprova"},
        {"a body cut short, without length", server.address() + "/cut-no-length",
         QStringLiteral(
             "Download non riuscito: il download si è interrotto prima della fine (%1 su %2): riprova")
             .arg(mb(model.size() / 2), mb(model.size()))},
        {"a file of another size", server.address() + "/longer",
         QStringLiteral("Download non riuscito: il server offre un file di %1 byte invece di %2 byte")
             .arg(model.size() + 10)
             .arg(model.size())},
        {"a server error", server.address() + "/error",
         "Download non riuscito: il server ha risposto con l'errore 500"},
        {"no such file", server.address() + "/nowhere",
         "Download non riuscito: il modello non c'è all'indirizzo indicato (errore 404)"},
        {"no server", "http://127.0.0.1:1", "Download non riuscito: il server ha rifiutato la connessione"},
        {"an address that is none", "file:///etc",
         "Download non riuscito: indirizzo di download non valido (file:///etc)"},
    };
    for (const auto &row : table) {
        // Removes what an earlier row installed. Otherwise the rows that fail would find a model
        // in the folder, where they expect no file at all.
        QFile::remove(dir.filePath("ggml-toy.bin"));
        installs = 0;
        download(row.address);
        const auto status = manager.status();
        EXPECT_FALSE(status.downloading) << row.what;
        EXPECT_EQ(status.error, row.error) << row.what;
        if (row.error.isEmpty()) {
            EXPECT_EQ(files(), QStringList{"ggml-toy.bin"}) << row.what;
            QFile f(dir.filePath("ggml-toy.bin"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << row.what;
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole models.
            EXPECT_TRUE(f.readAll() == model) << row.what;
            EXPECT_EQ(status.installed, "Whisper toy") << row.what;
            EXPECT_EQ(status.offer, "") << "nothing more to offer: " << row.what;
            EXPECT_EQ(installs, 1) << row.what;
        } else {
            EXPECT_EQ(files(), QStringList{}) << "nothing the program would load, no part left: " << row.what;
            EXPECT_EQ(status.installed, "") << row.what;
            EXPECT_EQ(status.offer, "Whisper toy") << "offered again: " << row.what;
            EXPECT_EQ(installs, 0) << row.what;
        }
    }
    EXPECT_TRUE(server.asked.contains("/ok/ggml-toy.bin")) << "the redirect was followed";
    EXPECT_GT(changes, 0);
}

TEST_F(ModelDownload, ACancelLeavesNothingAndTheNextDownloadStartsAfresh)
{
    // The server sends a first part, then nothing until the test lets it go on.
    QPointer<QTcpSocket> socket;
    server.route("/slow/ggml-toy.bin", [&](QTcpSocket &s) {
        s.write(LoopbackHttp::head(200, "OK", {"Content-Length: " + QByteArray::number(model.size())}));
        // Must be less than the whole model, or the download would finish and there would be
        // nothing to cancel.
        s.write(model.left(200000));
        socket = &s;
    });
    server.route("/ok/ggml-toy.bin", whole(model));

    manager.download(server.address() + "/slow");
    // Once the 200000 bytes are in, the server sends no more, so the checks that follow look at a
    // state that stands still.
    ASSERT_TRUE(testsupport::until([&] { return manager.status().received >= 200000; }));
    auto status = manager.status();
    EXPECT_TRUE(status.downloading);
    EXPECT_EQ(status.total, model.size());
    EXPECT_EQ(files(), QStringList{"ggml-toy.bin.part"}) << "the data goes to a file the program never loads";

    manager.download(server.address() + "/ok"); // ignored while one runs
    manager.cancel();
    // The end of a cancelled download is awaited through the event loop, not expected when
    // cancel() returns.
    ASSERT_TRUE(testsupport::until([&] { return !manager.status().downloading; }));
    testsupport::settle(50);
    status = manager.status();
    EXPECT_EQ(status.error, "") << "a cancel is no failure";
    EXPECT_EQ(status.offer, "Whisper toy");
    EXPECT_EQ(files(), QStringList{});
    EXPECT_EQ(installs, 0);
    // Checked before the last part of the test asks for this path itself. It shows that the second
    // download was neither started at once nor kept for after the cancel.
    EXPECT_FALSE(server.asked.contains("/ok/ggml-toy.bin"));

    // A part left behind by a program that was killed is replaced, not appended to.
    QFile stale(dir.filePath("ggml-toy.bin.part"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // These are the right first bytes on purpose. Appending to them would give a file 1000 bytes
    // too long with another checksum, so success below proves that the part was started again.
    stale.write(model.left(1000));
    stale.close();
    download(server.address() + "/ok");
    EXPECT_EQ(manager.status().error, "");
    EXPECT_EQ(files(), QStringList{"ggml-toy.bin"});
}

// The certificate is made on the spot and signed by itself, so no authority the system knows
// vouches for it.
TEST_F(ModelDownload, AServerWhoseCertificateCannotBeVerifiedIsRefused)
{
    QTemporaryDir keys;
    QProcess openssl;
    // "-nodes" leaves the key without a passphrase, so QSslKey can read it below. The key lives in
    // a temporary folder that is removed when the test ends.
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                   "-keyout", keys.filePath("key.pem"), "-out", keys.filePath("cert.pem")});
    // waitForFinished() also returns false when the program could not be started, so a machine
    // without openssl skips the test instead of failing it.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "openssl cannot make a certificate here";
    QFile keyFile(keys.filePath("key.pem")), certFile(keys.filePath("cert.pem"));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
    auto sslServer = std::make_unique<QSslServer>();
    // Key and certificate are set before the server is handed over, because LoopbackHttp starts
    // listening in its constructor.
    sslServer->setSslConfiguration(tls);
    LoopbackHttp https(std::move(sslServer));
    ASSERT_TRUE(https.listening());
    // The route would deliver a correct model, so the certificate is the only reason left for the
    // download to fail.
    https.route("/ok/ggml-toy.bin", whole(model));

    download(https.address("https") + "/ok");
    EXPECT_EQ(manager.status().error,
              "Download non riuscito: la connessione sicura non è verificabile (certificato non valido)");
    EXPECT_EQ(files(), QStringList{});
    EXPECT_FALSE(https.asked.contains("/ok/ggml-toy.bin")) << "no request goes to an unverified server";
}

} // namespace
