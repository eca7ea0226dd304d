/*
 * Checks that a raw OpenSSL client, set up through the process-wide trust store, accepts or
 * rejects a loopback TLS server the same way transfers do. The handshake helper reduces one
 * connection to a word: "ok", OpenSSL's verify error text, "no connection", or "refused" when the
 * store declines to configure the context. The test starts one server on two ports, one per
 * certificate, then changes the store step by step and checks a handshake after each change, so
 * the expectations depend on the order of the steps.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/net/TrustStore.h"
#include "tests/network/network_fixture.h"

using engine::os::net::TrustStore;
using nettest::TestServer;

namespace {

// Reads the whole file as raw bytes; the pins below are given as these DER bytes.
std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A TLS handshake with OpenSSL alone, set up through the trust store as a WebSocket client would.
// "refused" when the store refuses to set up the context.
std::string handshake(int port, const std::string& expectedHost) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    std::string error;
    if (!TrustStore::shared().configureContext(ctx, "127.0.0.1", port, &error)) {
        SSL_CTX_free(ctx);
        return "refused";
    }
    SSL* ssl = SSL_new(ctx);
    // The expected name is set on the SSL object, not the context, which is how the "other.test"
    // case fails against a certificate the store otherwise accepts.
    EXPECT_TRUE(TrustStore::expectHost(ssl, expectedHost));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string outcome = "no connection";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        SSL_set_fd(ssl, fd);
        // A completed handshake alone is not enough: the peer's verify result must also be
        // X509_V_OK.
        outcome = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK
                      ? "ok"
                      : X509_verify_cert_error_string(SSL_get_verify_result(ssl));
        SSL_shutdown(ssl);
    }
    close(fd);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // Clears this thread's OpenSSL error queue so a failed handshake leaves nothing behind for the
    // next one.
    ERR_clear_error();
    return outcome;
}

TEST(TrustStoreTest, OpenSslConnectionsAreVerifiedLikeTransfers) {
    char dir[] = "/tmp/gamehost-trust-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    nettest::TestCertificates certs(dir);
    if (!certs.ok()) GTEST_SKIP() << "openssl could not make the test certificates";
    const TestServer tls({{certs.pem("server"), certs.key("server")}, {certs.pem("via-inter"), certs.key("via-inter")}},
                         "127.0.0.1");
    const int server = tls.port(0);
    const int viaInter = tls.port(1);
    ASSERT_GT(server, 0);
    ASSERT_GT(viaInter, 0);
    TrustStore& store = TrustStore::shared();

    EXPECT_NE(handshake(server, "127.0.0.1"), "ok");  // CA 1 is nobody's root yet
    ASSERT_TRUE(store.setExtraCaFile(certs.pem("ca1"), nullptr));
    EXPECT_EQ(handshake(server, "127.0.0.1"), "ok");
    EXPECT_EQ(handshake(viaInter, "127.0.0.1"), "ok");
    EXPECT_NE(handshake(server, "other.test"), "ok");

    // Pins: the only anchor, wherever it sits in the chain; unusable ones refuse.
    store.setPin("127.0.0.1", viaInter, readBytes(certs.path("inter.der")));
    EXPECT_EQ(handshake(viaInter, "127.0.0.1"), "ok");
    store.setPin("127.0.0.1", server, readBytes(certs.path("ca2.der")));
    // CA 2 pinned for this port replaces CA 1 as the anchor, so the chain from CA 1 no longer
    // verifies.
    EXPECT_NE(handshake(server, "127.0.0.1"), "ok");
    EXPECT_TRUE(store.hasPin("127.0.0.1", server));
    store.setPin("127.0.0.1", server, {1, 2, 3});
    // Three bytes are no certificate, so configureContext refuses and no connection is attempted.
    EXPECT_EQ(handshake(server, "127.0.0.1"), "refused");
    store.removePin("127.0.0.1", server);
    // With the pin gone, the extra CA file verifies this port again.
    EXPECT_EQ(handshake(server, "127.0.0.1"), "ok");

    // The store is shared by the whole process, so the test's pins and extra CA are undone before
    // it ends.
    store.removeAllPins();
    store.setExtraCaFile("", nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace
