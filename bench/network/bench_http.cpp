// One GET of a fixed 10 MiB body from an in-process HTTP server on 127.0.0.1, three ways, each
// timed in wall time on the benchmark thread:
// - BM_CurlKeepAliveGet: curl's easy interface alone as a careful user writes it, on the benchmark
//   thread: one easy handle for every transfer (its connection kept alive), each body a fresh
//   vector reserved from Content-Length (the yardstick). The C library hands the vector the
//   memory the previous body freed, its pages still in place;
// - BM_CurlKeepAliveGetCopied: the same, then the body copied into memory of its own and its last
//   byte read: what a script's arraybuffer response adds to any transfer, since the API hands the
//   script a new ArrayBuffer holding a copy of the body. The copy's share of the request differs
//   from one kind of machine to another (its bandwidth against the loopback's): the script side
//   came out at 1.50 times curl alone on an Intel Xeon virtual machine, 1.06 times on an AMD EPYC
//   one, so the script side is judged against this side, and this side against curl alone shows
//   what the copy costs on the machine at hand;
// - BM_HttpClientSendAlone: the HTTP client's sendAlone (the transfer on the client's worker
//   thread, its connection kept alive in the worker), the callback reached through the scheduler;
// - BM_ScriptXhrArrayBuffer: a script XMLHttpRequest with responseType "arraybuffer", its onload
//   reading the body (a new ArrayBuffer holding a copy) and its last byte; the engine thread's
//   frames are the engine's whole frame: scheduler update, autorelease pool, the script engine's
//   pending tasks (its collections, the finalisers of collected objects).
// Where the work runs: the server's threads on the helper core; the receiving side (curl on the
// benchmark thread, or the client's worker) on the benchmark core. The engine sides' benchmark
// thread rests while the body is on its way, as curl's own wait rests in poll: it waits until the
// server has written the whole body, then runs a frame every 50 us until the delivery. (Running
// frames every 50 us all along costs this machine about 13 us of CPU per wake-up, a tenth of the
// core the worker receives on.) The worker's time is inside the wall time the benchmark thread
// waits.
// Each side first makes the same number of untimed requests: its connection is open, and the
// memory its bodies land in is what a program that has been running has (the script side needs
// a few collections of the script engine for that). Each checks that all 10 MiB arrived, the last
// byte included. The counters give the page faults and the CPU time of all threads per request,
// and tail_us, the time from the server's last write to the end of the request on the benchmark
// thread (the hand-over to the engine thread on the engine sides).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchAppServices.h"
#include "bench/support/Clocks.h"
#include "bench/support/ProcessSetup.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/HttpClient.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_xmlhttprequest.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"

namespace {

constexpr size_t kBodySize = 10 * 1024 * 1024;
constexpr int kUntimedRequests = 16;

char bodyByte(size_t index) { return static_cast<char>((index * 7 + 3) % 251); }

// Answers every request on every connection with the same 10 MiB body, keeping connections open.
class BodyServer {
public:
    BodyServer() : _body(kBodySize) {
        for (size_t i = 0; i < _body.size(); ++i) _body[i] = bodyByte(i);
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        listen(_listener, 64);
        std::thread([this] { acceptLoop(); }).detach();  // lives as long as the process
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/body"; }

    // Bodies written whole so far, on every connection.
    uint64_t bodiesSent() {
        std::lock_guard<std::mutex> lock(_sentMutex);
        return _sent;
    }
    // Waits until `count` bodies have been written whole (at most 10 s, a failed transfer's
    // bound); returns when the last of them was.
    double waitForBodiesSent(uint64_t count) {
        std::unique_lock<std::mutex> lock(_sentMutex);
        _sentCondition.wait_for(lock, std::chrono::seconds(10), [&] { return _sent >= count; });
        return _lastSentAt;
    }
    double lastBodySentAt() {
        std::lock_guard<std::mutex> lock(_sentMutex);
        return _lastSentAt;
    }

private:
    void acceptLoop() {
        for (;;) {
            const int fd = accept(_listener, nullptr, nullptr);
            if (fd < 0) continue;
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    void serve(int fd) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(_body.size()) + "\r\n\r\n";
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                if (!sendAll(fd, (head + std::string(_body.data(), 65536)).data(), head.size() + 65536) ||
                    !sendAll(fd, _body.data() + 65536, _body.size() - 65536)) {
                    close(fd);
                    return;
                }
                {
                    std::lock_guard<std::mutex> lock(_sentMutex);
                    ++_sent;
                    _lastSentAt = bench::wallSeconds();
                }
                _sentCondition.notify_all();
            }
        }
        close(fd);
    }

    static bool sendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    std::vector<char> _body;
    int _listener = -1;
    int _port = 0;
    std::mutex _sentMutex;
    std::condition_variable _sentCondition;
    uint64_t _sent = 0;
    double _lastSentAt = 0;
};

// What the whole process spent while the timed loop ran, per iteration: page faults (a body
// landing in fresh memory faults; warm memory does not) and CPU time of all threads, the server's
// included, which a busy machine changes less than the wall time; and the mean tail (see the top).
class ProcessCost {
public:
    explicit ProcessCost(benchmark::State& state) : _state(state) { getrusage(RUSAGE_SELF, &_start); }
    ~ProcessCost() {
        rusage end{};
        getrusage(RUSAGE_SELF, &end);
        auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        const double cpu = ms(end.ru_utime) + ms(end.ru_stime) - ms(_start.ru_utime) - ms(_start.ru_stime);
        _state.counters["faults"] =
            benchmark::Counter(static_cast<double>(end.ru_minflt - _start.ru_minflt), benchmark::Counter::kAvgIterations);
        _state.counters["process_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
        _state.counters["tail_us"] = benchmark::Counter(tailSeconds * 1e6, benchmark::Counter::kAvgIterations);
    }

    // Adds the time from the server's last write of the request's body until now.
    void endOfRequest(BodyServer& server) { tailSeconds += bench::wallSeconds() - server.lastBodySentAt(); }

    double tailSeconds = 0;

private:
    benchmark::State& _state;
    rusage _start{};
};

BodyServer& server() {
    static BodyServer* s = new BodyServer();
    return *s;
}

// A body as a careful user collects it: the vector reserved once the length is known.
struct ReservedBody {
    CURL* easy = nullptr;
    std::vector<char> bytes;
    bool started = false;
};

size_t appendReserved(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<ReservedBody*>(user);
    const size_t length = size * count;
    if (!body->started) {
        body->started = true;
        curl_off_t expected = -1;
        curl_easy_getinfo(body->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        if (expected > 0) body->bytes.reserve(static_cast<size_t>(expected));
    }
    body->bytes.insert(body->bytes.end(), data, data + length);
    return length;
}

// `copied`: the body is then copied into a block of its own (from the C library, which hands over
// the memory the previous copy freed, warm as the script side's block cache keeps its blocks), whose
// last byte is read.
void curlKeepAliveGets(benchmark::State& state, bool copied) {
    const std::string url = server().url();
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendReserved);
    bool whole = true;
    auto get = [&] {
        ReservedBody body;
        body.easy = easy;
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(easy);
        whole = whole && body.bytes.size() == kBodySize && body.bytes.back() == bodyByte(kBodySize - 1);
        if (copied && whole) {
            std::unique_ptr<char[]> copy(new char[body.bytes.size()]);
            std::memcpy(copy.get(), body.bytes.data(), body.bytes.size());
            benchmark::DoNotOptimize(copy.get());
            whole = copy[body.bytes.size() - 1] == bodyByte(kBodySize - 1);
        }
    };
    for (int i = 0; i < kUntimedRequests; ++i) get();
    {
        ProcessCost cost(state);
        for (auto _ : state) {
            get();
            cost.endOfRequest(server());
        }
    }
    curl_easy_cleanup(easy);
    if (!whole) state.SkipWithError("a body did not arrive whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_CurlKeepAliveGet(benchmark::State& state) { curlKeepAliveGets(state, false); }
BENCHMARK(BM_CurlKeepAliveGet)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CurlKeepAliveGetCopied(benchmark::State& state) { curlKeepAliveGets(state, true); }
BENCHMARK(BM_CurlKeepAliveGetCopied)->Unit(benchmark::kMillisecond)->UseRealTime();

std::shared_ptr<engine::Scheduler>& sharedScheduler() {
    static auto* s = new std::shared_ptr<engine::Scheduler>(std::make_shared<engine::Scheduler>());
    return *s;
}

// The HTTP client, made on first use with its worker on the benchmark core, where curl receives
// on the other side of the pairs.
engine::network::HttpClient* httpClient() {
    bench::ThreadsOnBenchmarkCore onBenchmarkCore;
    engine::network::HttpClient* client = engine::network::HttpClient::getInstance();
    client->setScheduler(sharedScheduler());
    return client;
}

// The engine thread's wait for the delivery of the request made after `bodiesBefore` bodies: it
// rests until the server has written the body, then runs frames every 50 us, as a frame loop
// rests between frames, until `done`.
template <typename Done, typename Frame>
void waitForDelivery(uint64_t bodiesBefore, Done done, Frame frame) {
    server().waitForBodiesSent(bodiesBefore + 1);
    while (!done()) {
        frame();
        if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void engineFrame() {
    sharedScheduler()->update(0.0f);
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    se::ScriptEngine::getInstance()->pumpMessageLoop();
}

void BM_HttpClientSendAlone(benchmark::State& state) {
    using engine::network::HttpClient;
    using engine::network::HttpRequest;
    using engine::network::HttpResponse;
    const std::string url = server().url();
    HttpClient* client = httpClient();
    bool whole = true;
    auto get = [&] {
        bool done = false;
        const uint64_t bodiesBefore = server().bodiesSent();
        auto* request = new HttpRequest();
        request->setType(HttpRequest::Type::GET);
        request->setUrl(url);
        request->setResponseCallback([&](HttpClient*, HttpResponse* response) {
            const engine::network::BodyBytes& body = *response->getResponseData();
            whole = whole && body.size() == kBodySize && body.back() == bodyByte(kBodySize - 1);
            done = true;
        });
        client->sendAlone(request);
        request->release();
        waitForDelivery(bodiesBefore, [&] { return done; }, [] { sharedScheduler()->update(0.0f); });
    };
    for (int i = 0; i < kUntimedRequests; ++i) get();
    {
        ProcessCost cost(state);
        for (auto _ : state) {
            get();
            cost.endOfRequest(server());
        }
    }
    if (!whole) state.SkipWithError("a body did not arrive whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_HttpClientSendAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the script's onload saw: the body's length and its last byte.
double g_scriptLength = -1;
double g_scriptLastByte = -1;

bool benchDone(se::State& s) {
    const se::ValueArray& args = s.args();
    g_scriptLength = args.size() == 2 ? args[0].toNumber() : -2;
    g_scriptLastByte = args.size() == 2 ? args[1].toNumber() : -2;
    return true;
}
SCRIPT_METHOD_WRAPPER(benchDone)

void startEngine() {
    static bool started = false;
    if (started) return;
    started = true;
    static benchsupport::BenchAppServices services(sharedScheduler());
    engine::jsb_set_app_services(&services);
    httpClient();
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addBeforeInitHook([] { ClassTypeRegistry::init(); });
    engine->addRegisterCallback(register_xmlhttprequest_class);
    engine->addRegisterCallback([](se::Object* global) { return global->defineFunction("benchDone", SCRIPT_WRAPPER(benchDone)); });
    engine->start();
    // The request as a script function, compiled once: each request is one call of it.
    const std::string code =
        "function benchGet() { var x = new XMLHttpRequest(); x.responseType = 'arraybuffer';"
        " x.onload = function() { var r = this.response; benchDone(r.byteLength, new Uint8Array(r)[r.byteLength - 1]); };"
        " x.open('GET', '" + server().url() + "'); x.send(); }";
    engine->evalString(code.c_str());
}

void BM_ScriptXhrArrayBuffer(benchmark::State& state) {
    startEngine();
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::Value benchGet;
    if (!engine->getGlobalObject()->getProperty("benchGet", &benchGet) || !benchGet.isObject()) {
        state.SkipWithError("the request function did not compile");
        return;
    }
    const double lastByte = static_cast<unsigned char>(bodyByte(kBodySize - 1));
    bool whole = true;
    auto get = [&] {
        g_scriptLength = -1;
        const uint64_t bodiesBefore = server().bodiesSent();
        {
            se::EngineHandleScope scope;
            benchGet.toObject()->call(se::EmptyValueArray, nullptr);
        }
        waitForDelivery(bodiesBefore, [] { return g_scriptLength != -1; }, engineFrame);
        whole = whole && g_scriptLength == static_cast<double>(kBodySize) && g_scriptLastByte == lastByte;
        engineFrame();
    };
    for (int i = 0; i < kUntimedRequests; ++i) get();
    // The requests of earlier repetitions collected: each repetition's collections come at the
    // same requests, and their bodies' blocks are back in the cache.
    engine->garbageCollect();
    engineFrame();
    {
        ProcessCost cost(state);
        for (auto _ : state) {
            get();
            cost.endOfRequest(server());
        }
    }
    if (!whole) state.SkipWithError("a body did not arrive whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_ScriptXhrArrayBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
