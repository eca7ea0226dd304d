// WebSocket round trips and throughput against one in-process Beast echo server on 127.0.0.1, each
// message timed alone in wall time on the benchmark thread: engine::network::WebSocket (the
// benchmark thread is the engine thread, pumping the scheduler without frame pacing; the package's
// network thread does the socket work, its time inside the wall time waited for) against Beast used
// directly with the same single hand-off (an async client on its own io_context thread writing
// straight from the caller's message, no copy, the benchmark thread waiting for each echo). The
// script WebSocket is measured against the same Beast side.
//
//   BM_EngineRoundTrip / BM_BeastRoundTrip          one 32-byte text message there and back
//   BM_EngineThroughput / BM_BeastThroughput        one 1 MiB binary message there and back
//   BM_ScriptRoundTrip                              the same from script: a script function sends,
//                                                   onmessage counts the echo
//   BM_BeastRoundTripAwake                          the Beast round trip sent at once after the last
//
// Each message of these sides is sent once every other thread of the process sleeps (untimed: see
// bench/support/ThreadsAtRest.h): the network thread has gone back to waiting for the socket, as it
// has whenever a game's frame sends, and its core is idle, so the send wakes both. Sent at once
// after the echo instead, the next message of a tight loop found the network thread still awake
// nine times in ten on an AMD EPYC virtual machine (Beast's and the engine's alike; the script's,
// whose send comes later, six times in ten), and a race like that comes out otherwise on another
// host, where waking a core may also cost far more: on an Intel Xeon virtual machine the engine's
// round trip came out at twice Beast's (the script's at four times) against 1.08 times on the EPYC.
// Resting first, every side pays the wake-up on every message, so the pairs compare the same work
// on any host; BM_BeastRoundTripAwake against the rested Beast round trip shows what the wake-up
// costs on the machine at hand. The counters: sleeps_per_message, the process's voluntary context
// switches per message, and allocs_per_message, its heap allocations (all threads, the server's
// included).
//
// The echo server and both clients send with TCP_NODELAY. Without it, the last segment of a large
// message waits until the segments before it are acknowledged, and the receiver delays its
// acknowledgement up to 40 ms: a 1 MiB echo then took anything from 7 to 44 ms. The Beast client
// keeps Beast's defaults (a frame, and a write, for every 4 KiB of a message); the engine sends a
// message as one frame written 64 KiB at a time. The server answers both in 4 KiB frames.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchAppServices.h"
#include "bench/support/Clocks.h"
#include "bench/support/ThreadsAtRest.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/WebSocket.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/scripting/manual/EventDispatcher.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

constexpr size_t kSmall = 32;

// A waiting loop's pause, so that it does not starve the thread it waits for.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
constexpr size_t kLarge = size_t{1} << 20;

// Echoes every message as it came, one thread per connection.
class EchoServer {
public:
    EchoServer() : _acceptor(_ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        _port = _acceptor.local_endpoint().port();
        std::thread([this] {
            for (;;) {
                tcp::socket socket(_ioc);
                beast::error_code ec;
                _acceptor.accept(socket, ec);
                if (ec) return;
                socket.set_option(tcp::no_delay(true), ec);  // echoes go out whole at once
                std::thread([s = std::move(socket)]() mutable {
                    ws::stream<tcp::socket> stream(std::move(s));
                    beast::error_code error;
                    stream.read_message_max(kLarge * 4);
                    stream.accept(error);
                    beast::flat_buffer buffer;
                    while (!error) {
                        stream.read(buffer, error);
                        if (error) break;
                        stream.text(stream.got_text());
                        stream.write(buffer.data(), error);
                        buffer.consume(buffer.size());
                    }
                }).detach();
            }
        }).detach();
    }
    unsigned short port() const { return _port; }

private:
    asio::io_context _ioc;
    tcp::acceptor _acceptor;
    unsigned short _port = 0;
};

EchoServer& server() {
    static EchoServer* s = new EchoServer();
    return *s;
}

std::string url() { return "ws://127.0.0.1:" + std::to_string(server().port()) + "/"; }

// Times each call of `roundTrip` alone. A rested side first waits, untimed, until every other
// thread of the process sleeps. Reports the process's voluntary context switches and heap
// allocations per message (all threads, the server's included).
template <typename RoundTrip>
void timeRoundTrips(benchmark::State& state, bool rested, RoundTrip roundTrip) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const uint64_t allocationsBefore = bench::allocations();
    uint64_t restAllocations = 0;  // the rest's own (reading /proc), left out of the count
    for (auto _ : state) {
        const uint64_t beforeRest = bench::threadAllocations();
        const bool restedNow = !rested || bench::waitForOtherThreadsAtRest();
        restAllocations += bench::threadAllocations() - beforeRest;
        if (!restedNow) {
            state.SkipWithError("the program's other threads did not come to rest");
            break;
        }
        const double start = bench::wallSeconds();
        roundTrip();
        state.SetIterationTime(bench::wallSeconds() - start);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    state.counters["sleeps_per_message"] =
        benchmark::Counter(static_cast<double>(after.ru_nvcsw - before.ru_nvcsw), benchmark::Counter::kAvgIterations);
    state.counters["allocs_per_message"] =
        benchmark::Counter(static_cast<double>(bench::allocations() - allocationsBefore - restAllocations),
                           benchmark::Counter::kAvgIterations);
}

std::string payload(size_t size) {
    std::string text(size, 'a');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Through the engine

struct Counter : engine::network::WebSocket::Delegate {
    uint64_t opened = 0;
    uint64_t received = 0;
    size_t lastSize = 0;
    bool closed = false;
    void onOpen(engine::network::WebSocket*) override { ++opened; }
    void onMessage(engine::network::WebSocket*, const engine::network::WebSocket::Data& data) override {
        ++received;
        lastSize = static_cast<size_t>(data.len);
    }
    void onClose(engine::network::WebSocket*) override { closed = true; }
    void onError(engine::network::WebSocket*, const engine::network::WebSocket::ErrorCode&) override {}
};

void engineRoundTrips(benchmark::State& state, bool binary, size_t size) {
    auto scheduler = std::make_shared<engine::Scheduler>();
    engine::network::WebSocket::setScheduler(scheduler);
    Counter counter;
    auto* socket = new engine::network::WebSocket();
    socket->init(counter, url());
    while (!counter.opened && !counter.closed) scheduler->update(0.0f);
    if (!counter.opened) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string message = payload(size);
    auto roundTrip = [&] {
        const uint64_t before = counter.received;
        if (binary) {
            socket->send(reinterpret_cast<const unsigned char*>(message.data()), static_cast<unsigned int>(message.size()));
        } else {
            socket->send(message);
        }
        while (counter.received == before && !counter.closed) scheduler->update(0.0f);
    };
    for (int i = 0; i < 20; ++i) roundTrip();  // warm up
    timeRoundTrips(state, true, roundTrip);
    const size_t expected = binary ? size : size + 1;
    if (counter.lastSize != expected || counter.closed) state.SkipWithError("the echo did not come back whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 2));
    socket->closeAsync();
    while (!counter.closed) scheduler->update(0.0f);
    socket->release();
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
}

void BM_EngineRoundTrip(benchmark::State& state) { engineRoundTrips(state, false, kSmall); }
void BM_EngineThroughput(benchmark::State& state) { engineRoundTrips(state, true, kLarge); }

// ---------------------------------------------------------------------------------------------
// Beast directly: an async client on its own io_context thread, one hand-off each way

class BeastClient {
public:
    BeastClient() : _ws(_ioc) {
        tcp::resolver resolver(_ioc);
        beast::get_lowest_layer(_ws).connect(*resolver.resolve("127.0.0.1", std::to_string(server().port())).begin());
        // As a WebSocket client should: a message's last segment goes out at once instead of
        // waiting for the acknowledgement of the ones before it (up to 40 ms, see the top).
        beast::get_lowest_layer(_ws).socket().set_option(tcp::no_delay(true));
        _ws.read_message_max(kLarge * 4);
        _ws.handshake("127.0.0.1", "/");
        read();
        _thread = std::thread([this] { _ioc.run(); });
    }
    ~BeastClient() {
        asio::post(_ioc, [this] {
            beast::get_lowest_layer(_ws).close();
            _guard.reset();
        });
        _thread.join();
    }

    // Writes straight from the caller's message, which stays alive and unchanged until its echo
    // has come back: nothing is copied on the way out.
    void send(bool binary, const std::string& message) {
        const std::string* out = &message;
        asio::post(_ioc, [this, binary, out] {
            _ws.binary(binary);
            _ws.async_write(asio::buffer(out->data(), out->size()), [](beast::error_code, size_t) {});
        });
    }

    std::atomic<uint64_t> received{0};
    std::atomic<size_t> lastSize{0};

private:
    void read() {
        _ws.async_read(_buffer, [this](beast::error_code ec, size_t) {
            if (ec) return;
            lastSize.store(_buffer.size(), std::memory_order_relaxed);
            _buffer.consume(_buffer.size());
            received.fetch_add(1, std::memory_order_release);
            read();
        });
    }

    asio::io_context _ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> _guard{asio::make_work_guard(_ioc)};
    ws::stream<beast::tcp_stream> _ws;
    beast::flat_buffer _buffer;
    std::thread _thread;
};

void beastRoundTrips(benchmark::State& state, bool binary, size_t size, bool rested = true) {
    BeastClient client;
    const std::string message = payload(size);
    auto roundTrip = [&] {
        const uint64_t before = client.received.load(std::memory_order_acquire);
        client.send(binary, message);
        while (client.received.load(std::memory_order_acquire) == before) {
            spinPause();
        }
    };
    for (int i = 0; i < 20; ++i) roundTrip();
    timeRoundTrips(state, rested, roundTrip);
    if (client.lastSize.load() != size) state.SkipWithError("the echo did not come back whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 2));
}

void BM_BeastRoundTrip(benchmark::State& state) { beastRoundTrips(state, false, kSmall); }
void BM_BeastRoundTripAwake(benchmark::State& state) { beastRoundTrips(state, false, kSmall, false); }
void BM_BeastThroughput(benchmark::State& state) { beastRoundTrips(state, true, kLarge); }

// ---------------------------------------------------------------------------------------------
// From script

uint64_t gScriptEchoes = 0;

void countEcho(const v8::FunctionCallbackInfo<v8::Value>&) { ++gScriptEchoes; }

void BM_ScriptRoundTrip(benchmark::State& state) {
    benchsupport::BenchAppServices services(std::make_shared<engine::Scheduler>());
    engine::jsb_set_app_services(&services);
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->cleanup();
    engine::EventDispatcher::init();
    jsb_register_all_modules();
    engine->start();
    engine->getGlobalObject()->defineFunction("countEcho", countEcho);
    // Each message is sent by a script function, and its echo counted by onmessage.
    const std::string setup = "var message = '" + payload(kSmall) + "'; var go = false; var ws = new WebSocket('" +
                              url() + "'); ws.onopen = function () { go = true; };"
                              "ws.onmessage = function (e) { if (e.data.length === message.length) countEcho(); };"
                              "ws.onclose = function () { go = false; };"
                              "function sendNext() { ws.send(message); }";
    engine->evalString(setup.c_str());
    se::Value open;
    while (!(engine->getGlobalObject()->getProperty("go", &open) && open.isBoolean() && open.toBoolean())) {
        services.scheduler()->update(0.0f);
    }
    se::Value sendNext;
    if (!engine->getGlobalObject()->getProperty("sendNext", &sendNext) || !sendNext.isObject()) {
        state.SkipWithError("the script did not compile");
        return;
    }
    auto roundTrip = [&] {
        const uint64_t before = gScriptEchoes;
        {
            se::EngineHandleScope scope;
            sendNext.toObject()->call(se::EmptyValueArray, nullptr);
        }
        while (gScriptEchoes == before) services.scheduler()->update(0.0f);
    };
    for (int i = 0; i < 20; ++i) roundTrip();
    const uint64_t echoesBefore = gScriptEchoes;
    timeRoundTrips(state, true, roundTrip);
    if (gScriptEchoes - echoesBefore != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("an echo did not come back whole");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSmall * 2));
    engine->evalString("go = false; ws.close();");
    for (int i = 0; i < 200; ++i) {
        services.scheduler()->update(0.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    engine->cleanup();
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    engine::jsb_set_app_services(nullptr);
}

}  // namespace

BENCHMARK(BM_EngineRoundTrip)->UseManualTime();
BENCHMARK(BM_BeastRoundTrip)->UseManualTime();
BENCHMARK(BM_BeastRoundTripAwake)->UseManualTime();
BENCHMARK(BM_EngineThroughput)->UseManualTime();
BENCHMARK(BM_BeastThroughput)->UseManualTime();
BENCHMARK(BM_ScriptRoundTrip)->UseManualTime();

BENCHMARK_MAIN();
