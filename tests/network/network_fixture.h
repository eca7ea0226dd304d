#pragma once

// What the network tests share: the Python test server (HTTP or HTTPS on 127.0.0.1), the byte
// pattern it serves, a port nobody listens on, and test certificates made with openssl.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace nettest {

using Bytes = std::vector<unsigned char>;

inline Bytes pattern(size_t start, size_t end) {
    Bytes bytes;
    for (size_t i = start; i < end; ++i) {
        bytes.push_back(static_cast<unsigned char>((i * 7 + 3) % 251));
    }
    return bytes;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline size_t curlAppend(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The Python test server, started once for all tests of this file.
class TestServer {
public:
    // With a certificate and key the server speaks HTTPS; it listens on `host` (a loopback address).
    // `serverScript` names another server script (an absolute path) that prints "PORT <n>" the same way.
    explicit TestServer(const std::string& certificate = "", const std::string& key = "",
                        const std::string& host = "127.0.0.1", const std::string& serverScript = "")
        : TestServer(certificate.empty() ? std::vector<std::pair<std::string, std::string>>()
                                         : std::vector<std::pair<std::string, std::string>>{{certificate, key}},
                     host, {}, serverScript) {}

    // One process serving HTTPS on a port per (certificate, key): port(i) and https(path, i). The
    // extra arguments go to the server as they are ("--static", a directory).
    TestServer(const std::vector<std::pair<std::string, std::string>>& certificates, const std::string& host,
               const std::vector<std::string>& extraArguments = {}, const std::string& serverScript = "")
        : _host(host) {
        // Beside the network tests, or beside another test directory's.
        const char* root = std::getenv("GAMEHOST_TEST_DATA");
        std::string script = serverScript.empty() ? std::string(root ? root : ".") + "/download_server.py" : serverScript;
        if (serverScript.empty() && access(script.c_str(), R_OK) != 0)
            script = std::string(root ? root : ".") + "/../network/download_server.py";
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
        for (const auto& pair : certificates) {
            argv.push_back(const_cast<char*>(pair.first.c_str()));
            argv.push_back(const_cast<char*>(pair.second.c_str()));
        }
        const std::string hostOption = "--host";
        argv.push_back(const_cast<char*>(hostOption.c_str()));
        argv.push_back(const_cast<char*>(_host.c_str()));
        for (const std::string& argument : extraArguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&_pid, "python3", &actions, nullptr, argv.data(), environ) != 0) {
            _pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        _portPipe = fds[0];
    }

    ~TestServer() {
        if (_portPipe >= 0) close(_portPipe);
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
    }

    // Waits for the server to listen the first time (servers made one after another start
    // side by side); 0 when it did not start.
    int port(size_t index = 0) const {
        if (_portPipe >= 0) {
            std::string line;
            char c;
            while (read(_portPipe, &c, 1) == 1 && c != '\n') {
                line += c;
            }
            close(_portPipe);
            _portPipe = -1;
            if (line.compare(0, 5, "PORT ") == 0) {
                std::istringstream ports(line.substr(5));
                for (int p; ports >> p;) _ports.push_back(p);
            }
        }
        return index < _ports.size() ? _ports[index] : 0;
    }
    std::string url(const std::string& path) const {
        return "http://" + _host + ":" + std::to_string(port()) + path;
    }

    // A plain request outside the downloader (statistics and reset).
    std::string get(const std::string& path) const {
        std::string body;
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url(path).c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, curlAppend);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 5L);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        return body;
    }

    std::string https(const std::string& path, size_t index = 0) const {
        return "https://" + _host + ":" + std::to_string(port(index)) + path;
    }

private:
    std::string _host;
    pid_t _pid = -1;
    mutable int _portPipe = -1;
    mutable std::vector<int> _ports;
};

// A port on which nothing listens.
inline int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The server of a test binary, started once for a test suite.
inline TestServer* gServer = nullptr;

// A fixture whose suite shares one test server (gServer), reset before each test.
template <typename Base>
class WithTestServer : public Base {
protected:
    static void SetUpTestSuite() { gServer = new TestServer(); }
    static void TearDownTestSuite() {
        delete gServer;
        gServer = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(gServer->port(), 0) << "the test server did not start";
        gServer->get("/reset");
        Base::SetUp();
    }
};

// Certificates for the HTTPS tests, made with openssl in `dir`: two CAs, server certificates for
// 127.0.0.1 (signed by the first CA, by the second, and self-signed), one for another name and one
// for 127.0.0.2 (signed by the first CA), and one signed by an intermediate CA under the first
// ("via-inter", its PEM holding the intermediate too). PEM files "<name>.pem" with keys
// "<name>.key"; the CAs also as DER.
class TestCertificates {
public:
    explicit TestCertificates(const std::string& dir) : _dir(dir) {
        _ok = makeCa("ca1") && makeCa("ca2") && makeServer("server", "IP:127.0.0.1", "ca1") &&
              makeServer("server-ca2", "IP:127.0.0.1", "ca2") && makeServer("other-name", "DNS:other.test", "ca1") &&
              makeServer("self-signed", "IP:127.0.0.1", "") && makeServer("second-address", "IP:127.0.0.2", "ca1") &&
              makeSigned("inter", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign", "ca1") &&
              makeServer("via-inter", "IP:127.0.0.1", "inter") &&
              append(pem("inter"), pem("via-inter")) && run("openssl x509 -in " + pem("ca1") + " -outform DER -out " + path("ca1.der")) &&
              run("openssl x509 -in " + pem("ca2") + " -outform DER -out " + path("ca2.der")) &&
              run("openssl x509 -in " + pem("server") + " -outform DER -out " + path("server.der")) &&
              run("openssl x509 -in " + pem("inter") + " -outform DER -out " + path("inter.der"));
    }

    bool ok() const { return _ok; }
    std::string path(const std::string& file) const { return _dir + "/" + file; }
    std::string pem(const std::string& name) const { return path(name + ".pem"); }
    std::string key(const std::string& name) const { return path(name + ".key"); }

private:
    static bool append(const std::string& from, const std::string& to) {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary | std::ios::app);
        out << in.rdbuf();
        return in && out;
    }

    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    bool makeCa(const std::string& name) {
        return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                   name + " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" +
                   " -keyout " + key(name) + " -out " + pem(name));
    }

    bool makeServer(const std::string& name, const std::string& altName, const std::string& ca) {
        if (ca.empty()) {
            return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                       name + " -addext subjectAltName=" + altName + " -keyout " + key(name) + " -out " + pem(name));
        }
        return makeSigned(name, "subjectAltName=" + altName, ca);
    }

    // A certificate with the extensions `ext` (lines of an openssl extension file) signed by `ca`.
    bool makeSigned(const std::string& name, const std::string& ext, const std::string& ca) {
        std::ofstream(path(name + ".ext")) << ext << "\n";
        return run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
                   " -keyout " + key(name) + " -out " + path(name + ".csr")) &&
               run("openssl x509 -req -in " + path(name + ".csr") + " -CA " + pem(ca) + " -CAkey " + key(ca) +
                   " -CAcreateserial -days 2 -extfile " + path(name + ".ext") + " -out " + pem(name));
    }

    std::string _dir;
    bool _ok = false;
};

}  // namespace nettest
