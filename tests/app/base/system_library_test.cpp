#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// What stands under the sonames of libcurl, libcrypto and libzip in a folder first on the library
// path.
enum class Planted { nothing, emptyFiles, libraryWithoutTheirFunctions };

struct Outcome {
    int exitCode = -1;
    QByteArray output;
};

// Runs the probe against a loopback port that refuses connections, with `planted` in place.
Outcome runProbe(Planted planted) {
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    for (const char *soname : {"libcurl.so.4", "libcrypto.so.3", "libzip.so.4"}) {
        const QString path = folder.filePath(QString::fromLatin1(soname));
        if (planted == Planted::emptyFiles) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        } else if (planted == Planted::libraryWithoutTheirFunctions) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(TARVO_STUB_LIBRARY), path));
        }
    }
    quint16 refusingPort = 0;
    {
        QTcpServer server;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        refusingPort = server.serverPort();
    }

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), folder.path());
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(TARVO_SYSTEM_LIBRARY_PROBE),
                {QStringLiteral("http://127.0.0.1:%1/").arg(refusingPort)});
    EXPECT_TRUE(probe.waitForFinished(60000));
    Outcome outcome;
    outcome.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    outcome.output = probe.readAllStandardOutput();
    return outcome;
}

// A program whose libcurl, libcrypto or libzip cannot be loaded still starts; its requests fail as
// requests that could not be sent and its packages as unreadable archives, naming the library and
// what is wrong with it; its digests give none, as on any failure of the library.
TEST(SystemLibraryTest, RequestsDigestsAndUnpackingWithoutTheirLibraryFailCleanly) {
    struct Case {
        const char *name;
        Planted planted;
        QByteArray http;
        QByteArray digest;
        QByteArray unpack;
    };
    const Case cases[] = {
        {"the system's libraries", Planted::nothing, "http: connectionRefused ", kAbcDigest,
         "unpack: not a ZIP archive: "},
        {"empty files", Planted::emptyFiles, "http: other the system library libcurl.so.4 cannot be opened (",
         "none", "unpack: cannot read the archive: the system library libzip.so.4 cannot be opened ("},
        {"a library without their functions", Planted::libraryWithoutTheirFunctions,
         "http: other the system library libcurl.so.4 has no function curl_global_init\n", "none",
         "unpack: cannot read the archive: the system library libzip.so.4 has no function zip_discard\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runProbe(c.planted);
        EXPECT_EQ(outcome.exitCode, 0);
        const QList<QByteArray> lines = outcome.output.split('\n');
        ASSERT_GE(lines.size(), 3) << outcome.output.toStdString();
        EXPECT_TRUE(outcome.output.startsWith(c.http)) << outcome.output.toStdString();
        EXPECT_TRUE(outcome.output.contains("\ndigest: " + c.digest + "\n")) << outcome.output.toStdString();
        EXPECT_TRUE(outcome.output.contains("\n" + c.unpack)) << outcome.output.toStdString();
    }
}

} // namespace
