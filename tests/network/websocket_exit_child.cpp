// A process that closes a WebSocket connection while the peer's last message and its close frame
// are already waiting in one read, then exits (run by the WebSocket tests, which give it a deadline).
//
// The server, a thread of this process on 127.0.0.1, accepts one connection and, when told, writes
// a text message and a close frame (1000) in one write. The network thread is held inside the
// delivery of "open" (the main queue function runs on it) while both arrive and while the engine
// thread asks for the close, so that the close starts before the read that finds them both, and
// the read that follows the message finds the close frame in the buffer.
//
// Prints "close <code> clean|unclean" once the close is reported, "fail <error>" for a failure and
// "no close" when none came within its wait; exits 0 only after a clean close.

#include <sys/ioctl.h>
#include <linux/sockios.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include "os/websocket/WebSocketClient.h"

namespace {

namespace asio = boost::asio;
namespace websocket = engine::os::websocket;
using tcp = asio::ip::tcp;

constexpr auto kWait = std::chrono::seconds(10);

// Steps between the threads, each waited for with a deadline.
struct Steps {
    std::mutex mutex;
    std::condition_variable changed;
    bool openHeld = false;    // the network thread is inside the delivery of "open"
    bool release = false;     // it may go on
    bool serverGo = false;    // the server may write the message and its close frame
    bool serverSent = false;  // the peer's kernel has acknowledged them
    bool serverFailed = false;
    std::deque<std::function<void()>> mainQueue;

    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, predicate);
    }
    void set(bool Steps::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
};

struct Recorder : websocket::SocketDelegate {
    std::string outcome;
    void socketDidOpen(websocket::Socket*) override {}
    void socketDidReceiveText(websocket::Socket*, const char*, size_t) override {}
    void socketDidReceiveBinary(websocket::Socket*, const char*, size_t) override {}
    void socketDidFail(websocket::Socket*, const std::string& error) override { outcome += "fail " + error + "\n"; }
    void socketDidClose(websocket::Socket*, int code, const std::string&, bool clean) override {
        outcome += "close " + std::to_string(code) + (clean ? " clean" : " unclean") + "\n";
    }
};

// One connection: the handshake, then (when told) a text message and a close frame in one write;
// then it reads the client's close frame and ends the connection.
void serve(tcp::acceptor& acceptor, Steps& steps) {
    boost::beast::error_code ec;
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, ec);
    if (ec) return steps.set(&Steps::serverFailed);
    boost::beast::websocket::stream<tcp::socket> stream(std::move(socket));
    stream.accept(ec);
    if (ec || !steps.waitFor([&] { return steps.serverGo; })) return steps.set(&Steps::serverFailed);
    const unsigned char frames[] = {0x81, 0x01, 'm', 0x88, 0x02, 0x03, 0xe8};
    tcp::socket& raw = stream.next_layer();
    asio::write(raw, asio::buffer(frames), ec);
    if (ec) return steps.set(&Steps::serverFailed);
    // Sent means acknowledged by the client's kernel: both frames wait in its receive queue.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        int unacknowledged = 0;
        if (ioctl(raw.native_handle(), SIOCOUTQ, &unacknowledged) != 0) return steps.set(&Steps::serverFailed);
        if (unacknowledged == 0) break;
        if (std::chrono::steady_clock::now() > deadline) return steps.set(&Steps::serverFailed);
        std::this_thread::yield();
    }
    steps.set(&Steps::serverSent);
    // The client's close frame: two header bytes, the mask and the code.
    unsigned char closeFrame[8];
    asio::read(raw, asio::buffer(closeFrame), ec);
    raw.close(ec);
}

}  // namespace

int main() {
    Steps steps;
    asio::io_context serverContext;
    tcp::acceptor acceptor(serverContext, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::thread server([&] { serve(acceptor, steps); });

    int deliveries = 0;
    websocket::setMainQueue([&](std::function<void()> function) {
        std::unique_lock<std::mutex> lock(steps.mutex);
        if (deliveries++ == 0) {
            steps.openHeld = true;
            steps.changed.notify_all();
            steps.changed.wait(lock, [&] { return steps.release; });
        }
        steps.mainQueue.push_back(std::move(function));
        steps.changed.notify_all();
    });

    websocket::Endpoint endpoint;
    endpoint.valid = true;
    endpoint.host = "127.0.0.1";
    endpoint.port = acceptor.local_endpoint().port();
    endpoint.target = "/";
    Recorder recorder;
    std::shared_ptr<websocket::Socket> socket = websocket::Socket::create(endpoint, {});
    socket->setDelegate(&recorder);
    socket->open();

    bool ready = steps.waitFor([&] { return steps.openHeld || steps.serverFailed; }) && steps.openHeld;
    if (ready) {
        steps.set(&Steps::serverGo);
        ready = steps.waitFor([&] { return steps.serverSent || steps.serverFailed; }) && steps.serverSent;
    }
    // The close is queued for the network thread before it goes on to read.
    socket->close();
    steps.set(&Steps::release);

    // The engine thread: runs what the network thread queued until the close is reported.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (recorder.outcome.find("close") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::function<void()> function;
        {
            std::unique_lock<std::mutex> lock(steps.mutex);
            steps.changed.wait_until(lock, deadline, [&] { return !steps.mainQueue.empty(); });
            if (steps.mainQueue.empty()) continue;
            function = std::move(steps.mainQueue.front());
            steps.mainQueue.pop_front();
        }
        function();
    }
    websocket::setMainQueue(nullptr);
    std::fputs(ready ? "" : "the connection was not set up\n", stdout);
    std::fputs(recorder.outcome.empty() ? "no close\n" : recorder.outcome.c_str(), stdout);
    std::fflush(stdout);
    server.join();
    // The process ends here; the package's exit handler stops the network thread.
    return ready && recorder.outcome == "close 1000 clean\n" ? 0 : 1;
}
