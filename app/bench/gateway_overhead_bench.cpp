// What the local gateway adds to Gemini CLI's calls. One run measures the same client talking
// chat completions straight to a fake model API on loopback and talking Gemini through the gateway
// to that same fake, interleaved so that both see the same machine load, and prints:
//   - the added latency (p50, p99) of a small non-streamed call;
//   - the added time to the first streamed frame;
//   - the added latency of each frame of a 1,000-event stream, from the moment the fake sends an
//     event to the moment the client holds it (so a frame that waits for later events shows up).
// Usage: gateway_overhead_bench [--quick] [--enforce] [--only direct|gateway [--calls N]]
//   --quick   fewer rounds (the test command's run); --enforce exits 1 when a target is missed;
//   --only    makes N small calls on one path and nothing else, for a profiler (perf, callgrind,
//             strace -c) to look at one path's cost per call.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "auth/credentials.h"
#include "bench_support.h"
#include "fake_model_service.h"
#include "lib/json.h"
#include "net/http.h"
#include "platform/platform.h"
#include "proxy/gateway.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace kavrel;

using bench::GATEWAY_TOKEN;

// ---------------------------------------------------------------------------------------------
// The client: libcurl with a kept-alive connection, the same for both paths.

struct Target {
    std::string name;
    std::string url_small;
    std::string url_stream;
    HttpHeaders headers;
    // The request body for a model name and streaming flag.
    std::string (*body)(const std::string& model, bool stream);
    // The client keeps its connection open between calls, as Gemini CLI's HTTP client does.
    std::shared_ptr<HttpConnectionPool> pool = HttpConnectionPool::create().value_or(nullptr);
};

std::string chat_body(const std::string& model, bool stream) {
    Json body = {{"model", model},
                 {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})},
                 {"stream", stream}};
    return dump_compact(body);
}

std::string gemini_body(const std::string&, bool) {
    return R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})";
}

HttpRequest make_request(const Target& target, const std::string& url, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = target.headers;
    request.body = std::move(body);
    request.connect_timeout = 5s;
    request.total_timeout = 60s;
    request.connection_pool = target.pool;
    return request;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

using bench::percentile;

bool small_call(const Target& target, std::vector<double>& out) {
    auto start = Clock::now();
    auto reply = http_perform(make_request(target, target.url_small, target.body("m", false)));
    auto end = Clock::now();
    if (!reply || reply->head.status != 200) {
        std::fprintf(stderr, "%s small call failed: %s\n", target.name.c_str(),
                     reply ? std::to_string(reply->head.status).c_str() : reply.error().c_str());
        return false;
    }
    out.push_back(ms(end - start));
    return true;
}

// Streams `events` events `gap_us` apart; records the time to the first event and, per event, the
// time it arrived.
struct StreamRun {
    double first_ms = -1;
    std::vector<Clock::time_point> arrivals;
    bool ok = false;
};

StreamRun stream_call(const Target& target, int events, int gap_us) {
    StreamRun run;
    run.arrivals.assign(static_cast<std::size_t>(events), Clock::time_point{});
    std::string model = "frames-" + std::to_string(events) + "-" + std::to_string(gap_us);
    std::string url = target.url_stream;
    if (auto at = url.find("{model}"); at != std::string::npos) {
        url.replace(at, 7, model);
    }
    auto request = make_request(target, url, target.body(model, true));
    bench::EventMarks marks;
    auto start = Clock::now();
    HttpStreamHandlers handlers;
    handlers.on_data = [&](std::string_view piece) {
        auto now = Clock::now();
        marks.feed(piece, [&](int index) {
            if (index >= 0 && index < events &&
                run.arrivals[static_cast<std::size_t>(index)] == Clock::time_point{}) {
                run.arrivals[static_cast<std::size_t>(index)] = now;
                if (run.first_ms < 0) {
                    run.first_ms = ms(now - start);
                }
            }
        });
        return true;
    };
    auto end = http_stream(request, handlers);
    run.ok = end && !end->error;
    if (!run.ok) {
        std::fprintf(stderr, "%s stream failed\n", target.name.c_str());
    }
    return run;
}

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

Figures figures(const std::vector<double>& values) {
    return {percentile(values, 0.50), percentile(values, 0.99)};
}

bool report(const char* what, double added, double target) {
    bool met = added <= target;
    std::printf("  %-34s %8.3f ms  (target <= %.2f ms: %s)\n", what, added, target,
                met ? "met" : "MISSED");
    return met;
}

// ---- a client leaving mid-stream ----------------------------------------------------------

// How long after a client closes its connection mid-stream the fake sees the gateway close the
// upstream one, in ms; negative when it never does (within 5 s).
double leave_latency_ms(bench::FakeModelService& api, std::uint16_t port, const std::string& target,
                        const std::string& body) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    std::string request =
        "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-goog-api-key: " + GATEWAY_TOKEN +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    asio::write(socket, asio::buffer(request), ec);
    std::string seen;
    char scratch[4096];
    while (!ec && seen.find("data:") == std::string::npos) {
        seen.append(scratch, socket.read_some(asio::buffer(scratch), ec));
    }
    if (ec) {
        return -1;
    }
    (void)api.take_gone_at();
    auto left = Clock::now();
    socket.close(ec);
    auto deadline = left + 5s;
    while (Clock::now() < deadline) {
        if (auto gone = api.take_gone_at()) {
            return ms(*gone - left);
        }
        std::this_thread::sleep_for(100us);
    }
    return -1;
}

// ---- memory of a large generateContent body --------------------------------------------------

// A figure of /proc/self/status ("VmRSS", "VmHWM") in MB; 0 when unreadable.
double status_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::atof(line.c_str() + field.size() + 1) / 1024.0;
        }
    }
    return 0;
}

// Lets VmHWM start again from the current resident size.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

struct MemoryRun {
    double peak_mb = 0; // above the resident size before the requests
    double kept_mb = 0; // still resident once they are answered
    bool ok = false;
};

// Sends `copies` generateContent requests with `body` at once through the gateway.
MemoryRun large_requests(const Target& target, const std::string& body, int copies) {
    std::vector<HttpRequest> requests;
    for (int i = 0; i < copies; ++i) {
        auto request = make_request(target, target.url_small, body);
        request.connection_pool = nullptr;
        requests.push_back(std::move(request));
    }
    MemoryRun run;
    double before = status_mb("VmRSS");
    if (!reset_peak()) {
        std::fprintf(stderr, "cannot reset the peak resident size\n");
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (const auto& request : requests) {
        senders.emplace_back([&request, &answered] {
            auto reply = http_perform(request);
            if (reply && reply->head.status == 200) {
                ++answered;
            } else {
                std::fprintf(stderr, "large request failed: %s\n",
                             reply ? reply->body.c_str() : reply.error().c_str());
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    run.peak_mb = status_mb("VmHWM") - before;
    run.kept_mb = status_mb("VmRSS") - before;

    run.ok = answered == copies;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    bool enforce = false;
    std::string only;
    int only_calls = 2000;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        quick = quick || arg == "--quick";
        enforce = enforce || arg == "--enforce";
        if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--calls" && i + 1 < argc) {
            only_calls = std::atoi(argv[++i]);
        }
    }
    const int small_rounds = quick ? 150 : 3000;
    const int first_frame_rounds = quick ? 30 : 500;
    const int stream_rounds = quick ? 1 : 5;
    const int events = 1000;
    const int gap_us = 200;

    bench::BenchHome home("kavrel-bench");

    bench::FakeModelService api;
    proxy::GatewaySettings settings;
    settings.port = 0;
    settings.upstream_origin = api.origin();
    proxy::GatewayCell cell(settings);
    auto port = proxy::ensure_gateway_started(cell);
    if (!port) {
        std::fprintf(stderr, "gateway did not start: %s\n", port.error().c_str());
        return 1;
    }
    std::string gateway = "http://127.0.0.1:" + std::to_string(*port);

    Target direct{"direct",
                  api.origin() + "/api/v1/chat/completions",
                  api.origin() + "/api/v1/chat/completions",
                  {{"Authorization", "Bearer kv-bench-key"}, {"Content-Type", "application/json"}},
                  chat_body};
    Target through{"gateway",
                   gateway + "/v1beta/models/m:generateContent",
                   gateway + "/v1beta/models/{model}:streamGenerateContent?alt=sse",
                   // The gateway admits loopback host names only with its own port.
                   {{"Host", "127.0.0.1"},
                    {"x-goog-api-key", GATEWAY_TOKEN},
                    {"Content-Type", "application/json"}},
                   gemini_body};

    if (!only.empty()) {
        const Target& target = only == "direct" ? direct : through;
        std::vector<double> times;
        for (int i = 0; i < 50; ++i) {
            small_call(target, times);
        }
        times.clear();
        std::clock_t before = std::clock();
        for (int i = 0; i < only_calls; ++i) {
            if (!small_call(target, times)) {
                return 1;
            }
        }
        double cpu = 1e6 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
        auto f = figures(times);
        std::printf("%s: %d small calls, p50 %.3f ms, p99 %.3f ms, CPU %.1f us per call\n",
                    target.name.c_str(), only_calls, f.p50, f.p99, cpu / only_calls);
        return 0;
    }

    // Warm-up: connections, caches, lazily built tables.
    std::vector<double> ignored;
    for (int i = 0; i < 50; ++i) {
        if (!small_call(direct, ignored) || !small_call(through, ignored)) {
            return 1;
        }
    }

    std::vector<double> small_direct, small_gateway;
    for (int i = 0; i < small_rounds; ++i) {
        if (!small_call(direct, small_direct) || !small_call(through, small_gateway)) {
            return 1;
        }
    }

    // CPU time per call, which machine load distorts far less than wall time: blocks of calls on
    // each path in turn, measured over the whole process (client, fake and gateway alike), and the
    // median block of each path; the difference is the gateway's own work.
    auto cpu_per_call_us = [&](const Target& target, int calls) {
        std::vector<double> unused;
        std::clock_t before = std::clock();
        for (int i = 0; i < calls; ++i) {
            small_call(target, unused);
        }
        return 1e6 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC / calls;
    };
    std::vector<double> cpu_direct_blocks, cpu_gateway_blocks;
    const int cpu_blocks = quick ? 3 : 9;
    for (int block = 0; block < cpu_blocks; ++block) {
        cpu_direct_blocks.push_back(cpu_per_call_us(direct, small_rounds / 3));
        cpu_gateway_blocks.push_back(cpu_per_call_us(through, small_rounds / 3));
    }
    double cpu_direct = percentile(cpu_direct_blocks, 0.5);
    double cpu_gateway = percentile(cpu_gateway_blocks, 0.5);

    std::vector<double> first_direct, first_gateway;
    for (int i = 0; i < first_frame_rounds; ++i) {
        auto d = stream_call(direct, 1, 0);
        auto g = stream_call(through, 1, 0);
        if (!d.ok || !g.ok || d.first_ms < 0 || g.first_ms < 0) {
            std::fprintf(stderr, "a first-frame round saw no event\n");
            return 1;
        }
        first_direct.push_back(d.first_ms);
        first_gateway.push_back(g.first_ms);
    }

    std::vector<double> frame_direct, frame_gateway;
    std::size_t delivered_direct = 0, delivered_gateway = 0;
    std::clock_t stream_cpu_direct = 0, stream_cpu_gateway = 0;
    for (int round = 0; round < stream_rounds; ++round) {
        for (Target* target : {&direct, &through}) {
            std::clock_t before = std::clock();
            auto run = stream_call(*target, events, gap_us);
            (target == &direct ? stream_cpu_direct : stream_cpu_gateway) += std::clock() - before;
            auto sent = api.send_times();
            if (!run.ok || sent.size() != static_cast<std::size_t>(events)) {
                std::fprintf(stderr, "%s: a %d-event stream did not complete\n",
                             target->name.c_str(), events);
                return 1;
            }
            auto& out = target == &direct ? frame_direct : frame_gateway;
            auto& delivered = target == &direct ? delivered_direct : delivered_gateway;
            for (std::size_t i = 0; i < sent.size(); ++i) {
                if (run.arrivals[i] != Clock::time_point{}) {
                    out.push_back(ms(run.arrivals[i] - sent[i]));
                    ++delivered;
                }
            }
        }
    }

    auto sd = figures(small_direct), sg = figures(small_gateway);
    auto fd = figures(first_direct), fg = figures(first_gateway);
    auto ed = figures(frame_direct), eg = figures(frame_gateway);
    std::printf("Gateway overhead on loopback (%s run)\n", quick ? "quick" : "full");
    std::printf("  small call, %d rounds:        direct p50 %.3f p99 %.3f ms | gateway p50 %.3f "
                "p99 %.3f ms\n",
                small_rounds, sd.p50, sd.p99, sg.p50, sg.p99);
    std::printf("  first frame, %d rounds:        direct p50 %.3f p99 %.3f ms | gateway p50 %.3f "
                "p99 %.3f ms\n",
                first_frame_rounds, fd.p50, fd.p99, fg.p50, fg.p99);
    std::printf("  per frame, %d x %d events:    direct p50 %.3f p99 %.3f ms | gateway p50 %.3f "
                "p99 %.3f ms\n",
                stream_rounds, events, ed.p50, ed.p99, eg.p50, eg.p99);
    std::printf("  events delivered: direct %zu, gateway %zu of %d\n", delivered_direct,
                delivered_gateway, stream_rounds * events);
    std::printf("Added by the gateway:\n");
    bool met = true;
    met &= report("small call p50", sg.p50 - sd.p50, 0.15);
    met &= report("small call p99", sg.p99 - sd.p99, 0.5);
    met &= report("time to first frame p50", fg.p50 - fd.p50, 0.5);
    met &= report("per-frame latency p50", eg.p50 - ed.p50, 0.05);
    std::printf("  %-34s %8.3f ms\n", "per-frame latency p99", eg.p99 - ed.p99);
    bool cpu_met = cpu_gateway <= 2 * cpu_direct;
    met &= cpu_met;
    std::printf("  %-34s %8.1f us  (direct %.1f, gateway %.1f: %.1f x; target <= 2 x: %s)\n",
                "CPU time per small call", cpu_gateway - cpu_direct, cpu_direct, cpu_gateway,
                cpu_gateway / cpu_direct, cpu_met ? "met" : "MISSED");
    // The fake's sender busy-waits between events on both paths alike; the difference remains.
    double per_event = 1e6 / CLOCKS_PER_SEC / (stream_rounds * events);
    std::printf("  %-34s %8.1f us\n", "CPU time per streamed event",
                static_cast<double>(stream_cpu_gateway - stream_cpu_direct) * per_event);
    bool all_delivered = delivered_gateway == static_cast<std::size_t>(stream_rounds * events);
    met &= all_delivered;

    // A client leaving mid-stream, while the service keeps sending or sends nothing: how soon
    // the gateway ends its upstream request.
    std::vector<double> leave_ms;
    bool all_left = true;
    const int leave_rounds = quick ? 2 : 12;
    for (int round = 0; round < leave_rounds; ++round) {
        for (const char* model : {"leave-flowing", "leave-stalled"}) {
            std::string chat = dump_compact(Json{{"model", model}, {"stream", true}});
            for (const auto& [route, body] :
                 {std::pair<std::string, std::string>{"/v1/messages", chat},
                  {"/v1beta/models/" + std::string(model) + ":streamGenerateContent",
                   gemini_body(model, true)}}) {
                double latency = leave_latency_ms(api, *port, route, body);
                all_left = all_left && latency >= 0;
                leave_ms.push_back(latency);
            }
        }
    }
    auto lf = figures(leave_ms);
    std::printf("Client leaving mid-stream, %zu cases (both routes, flowing and stalled):\n",
                leave_ms.size());
    met &= report("upstream closed after, p50", lf.p50, 50);
    met &= report("upstream closed after, max", *std::max_element(leave_ms.begin(), leave_ms.end()),
                  50);
    if (!all_left) {
        std::printf("  some upstream requests were never closed\n");
        met = false;
    }

    // A large generateContent body: 400,000 function-call parts, about 11 MiB.
    std::string large = R"({"contents":[{"role":"model","parts":[)";
    for (int i = 0; i < 400'000; ++i) {
        large += i == 0 ? "" : ",";
        large += R"({"functionCall":{"name":"f"}})";
    }
    large += "]}]}";
    const double body_mb = static_cast<double>(large.size()) / (1024.0 * 1024.0);
    std::printf("generateContent of a %.1f MiB body of 400,000 function calls:\n", body_mb);
    for (int copies : quick ? std::vector<int>{1} : std::vector<int>{1, 4}) {
        auto run = large_requests(through, large, copies);
        if (!run.ok) {
            met = false;
        }
        std::printf("  %d at once: peak +%.0f MB (%.1f x the bodies), kept +%.0f MB afterwards\n",
                    copies, run.peak_mb, run.peak_mb / (body_mb * copies), run.kept_mb);
    }
    return enforce && !met ? 1 : 0;
}
