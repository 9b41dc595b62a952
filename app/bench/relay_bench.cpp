// The local gateway beside nginx as a plain keep-alive reverse proxy, on the Anthropic Messages
// route, in one run. One fake model service on loopback (fake_model_service.h); the same libcurl
// client calls it straight ("direct"), through the gateway (run as a process of its own, as in
// the program) and through nginx (Debian's, one worker), in interleaved blocks so that all three
// see the same machine load. For small answers and for streamed ones, at concurrency 1 and 16,
// it prints what each relay adds to the median call, its CPU time per call (the relay process's
// own, from the kernel's clock of that process) and the calls per second; then the per-frame
// latency of a 1,000-event stream, and, against a TLS fake (a test CA the relays trust), how many
// new upstream connections each relay opens per 1,000 calls once warmed up.
//
// Usage: relay_bench [--quick] [--enforce] [--no-nginx]
//                    [--only gateway|nginx [--streamed] [--calls N] [--threads N]]
//                    [--flood [N] [--silent]] [--head-limit] [--bodies] [--held-bodies [N,...]]
//                    [--beside-held [n,...]]
//   --quick     fewer and shorter blocks (the test command's run);
//   --enforce   exits 1 when a target is missed;
//   --no-nginx  the gateway alone (the targets that need nginx are then not judged);
//   --only      N small (or streamed) calls, 20,000 unless told, through one relay and nothing
//               else, its process id printed first, for a profiler (perf, strace -c) to attach to;
//               --threads makes them from N clients at once (1 unless told).
//   --flood     instead of the figures above, what another program on the machine can do without
//               the token, to each relay in turn: N connections (300 unless told) that trickle
//               request heads, a byte every 3 s, reopened when closed, beside a client on a
//               kept-open connection, one on connections opened ahead and one on fresh ones,
//               counting what each got answered in 24 s; with --silent the flood's connections
//               send nothing at all;
//   --head-limit  when heads trickled from 5 s or from 50 s after the opening are closed;
//   --bodies    six 64 MiB bodies in chunks at once: their 413s and the relay's peak memory;
//   --held-bodies  with the gateway token, N bodies of 32 MiB (4 unless told; a list such as
//               4,8,520 runs each in turn) announced and sent a byte a second, reopened when
//               closed, beside a 2 KB Messages request on a fresh connection every second, 50 in
//               all: what each got and how long it waited.
//   --beside-held  with the gateway token, bodies held back in each of the ways an agent's
//               requests once waited behind (the cases numbered in beside_held_cases; a list such
//               as 1,5 runs only those), beside an agent's requests: what each got, how long it
//               waited, and the relay's peak resident memory.
// nginx is looked for on PATH and in /usr/sbin; without it the run says so and goes on alone.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "auth/credentials.h"
#include "bench_support.h"
#include "fake_model_service.h"
#include "net/http.h"
#include "platform/platform.h"
#include "proxy/gateway.h"
#include "support/trickle_flood.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace kavrel;

using bench::API_KEY;
using bench::GATEWAY_TOKEN;

double us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

using bench::percentile;

// ---------------------------------------------------------------------------------------------
// A test CA and a server certificate for 127.0.0.1 and localhost, made for this run.

struct TestCertificates {
    std::string ca_pem;
    std::string cert_pem;
    std::string key_pem;
};

std::string pem_of(const std::function<int(BIO*)>& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

X509* make_certificate(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* name, long serial,
                       bool ca) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    };
    if (ca) {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add(NID_basic_constraints, "CA:FALSE");
        add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    X509_sign(cert, signer, EVP_sha256());
    return cert;
}

TestCertificates make_certificates() {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* ca = make_certificate(ca_key, ca_key, nullptr, "Relay bench test CA", 1, true);
    X509* cert = make_certificate(key, ca_key, ca, "localhost", 2, false);
    TestCertificates out;
    out.ca_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, ca); });
    out.cert_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    out.key_pem = pem_of([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The relays, each a process of its own whose CPU time the kernel counts.

// The CPU time of a whole process (all its threads), in µs; negative when unreadable.
double process_cpu_us(pid_t pid) {
    clockid_t clock = 0;
    timespec now{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) {
        return -1;
    }
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
    asio::io_context io;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        tcp::socket probe(io);
        boost::system::error_code ec;
        probe.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

struct Relay {
    std::string name;
    pid_t pid = -1;
    std::uint16_t port = 0;

    Relay() = default;
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    ~Relay() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    double cpu_us() const { return process_cpu_us(pid); }
};

// This program again, serving a gateway against `origin` (see main), in a process of its own;
// under the command in RELAY_BENCH_GATEWAY_WRAPPER when set (words split at spaces), such as
// "valgrind --tool=callgrind", whose counts are steadier than any clock on a shared machine.
std::unique_ptr<Relay> start_gateway(const std::string& origin, const std::string& ca_file) {
    std::vector<std::string> command;
    if (const char* wrapper = std::getenv("RELAY_BENCH_GATEWAY_WRAPPER")) {
        std::string word;
        for (const char* p = wrapper;; ++p) {
            if (*p == ' ' || *p == '\0') {
                if (!word.empty()) {
                    command.push_back(std::move(word));
                    word.clear();
                }
                if (*p == '\0') {
                    break;
                }
            } else {
                word.push_back(*p);
            }
        }
    }
    std::error_code ec;
    command.push_back(fs::read_symlink("/proc/self/exe", ec).string());
    for (const std::string& arg : {std::string("--serve-gateway"), origin, ca_file}) {
        command.push_back(arg);
    }
    std::vector<char*> argv;
    for (auto& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return nullptr;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    auto relay = std::make_unique<Relay>();
    relay->name = "gateway";
    relay->pid = pid;
    char text[16] = {};
    ssize_t got = ::read(pipe_fds[0], text, sizeof text - 1);
    ::close(pipe_fds[0]);
    relay->port = got > 0 ? static_cast<std::uint16_t>(std::atoi(text)) : 0;
    if (relay->port == 0) {
        std::fprintf(stderr, "the gateway process did not start\n");
        return nullptr;
    }
    return relay;
}

std::optional<std::string> find_nginx() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// nginx as a keep-alive reverse proxy of the Messages route, one worker, no access log, the
// answer passed on as it arrives (as the gateway does), the upstream connections kept open.
std::unique_ptr<Relay> start_nginx(const std::string& nginx, const fs::path& folder,
                                   const bench::FakeModelService& api, const std::string& ca_file) {
    fs::create_directories(folder);
    auto relay = std::make_unique<Relay>();
    relay->name = "nginx";
    relay->port = free_port();
    const bool tls = api.origin().starts_with("https");
    const std::string dir = folder.string();
    std::ofstream conf(folder / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir
         << "/proxy;\n  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir
         << "/uwsgi;\n  scgi_temp_path " << dir << "/scgi;\n"
         << "  client_max_body_size 32m;\n  keepalive_requests 1000000;\n"
         << "  upstream service {\n    server 127.0.0.1:" << api.port()
         << ";\n    keepalive 64;\n    keepalive_requests 1000000;\n  }\n"
         << "  server {\n    listen 127.0.0.1:" << relay->port << ";\n"
         << "    location = /v1/messages {\n"
         << "      proxy_pass " << (tls ? "https" : "http") << "://service/api/v1/messages;\n"
         << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
         << "      proxy_set_header Authorization \"Bearer " << API_KEY << "\";\n"
         << "      proxy_buffering off;\n";
    if (tls) {
        conf << "      proxy_ssl_trusted_certificate " << ca_file << ";\n"
             << "      proxy_ssl_verify on;\n      proxy_ssl_name localhost;\n"
             << "      proxy_ssl_session_reuse on;\n";
    }
    conf << "    }\n  }\n}\n";
    conf.close();
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(nginx.c_str(), "nginx", "-p", (dir + "/").c_str(), "-c",
                (dir + "/nginx.conf").c_str(), "-e", (dir + "/error.log").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    relay->pid = pid;
    if (!wait_for_port(relay->port, 10s)) {
        std::fprintf(stderr, "nginx did not start (see %s/error.log)\n", dir.c_str());
        return nullptr;
    }
    return relay;
}

// ---------------------------------------------------------------------------------------------
// The client: libcurl, each client thread with a kept-open connection per path.

struct Path {
    std::string name;
    std::string url;
    HttpHeaders headers;
    const Relay* relay = nullptr; // none: straight to the fake
    std::optional<std::string> ca_file;
};

std::string messages_body(bool stream, const std::string& model = "bench",
                          const std::string& content = "hi") {
    return R"({"model":")" + model + R"(","max_tokens":16,"messages":[{"role":"user","content":")" +
           content + R"("}],"stream":)" + (stream ? "true" : "false") + "}";
}

HttpRequest make_request(const Path& path, std::string body,
                         const std::shared_ptr<HttpConnectionPool>& pool) {
    HttpRequest request;
    request.method = "POST";
    request.url = path.url;
    request.headers = path.headers;
    request.body = std::move(body);
    request.connect_timeout = 5s;
    request.total_timeout = 60s;
    request.connection_pool = pool;
    request.ca_file = path.ca_file;
    return request;
}

// Calls through one path from `threads` client threads at once, `calls` each.
struct Block {
    std::vector<double> latencies_us;
    double wall_s = 0;
    double relay_cpu_us = 0;
    bool ok = true;
};

class Clients {
public:
    explicit Clients(int threads) : m_threads(static_cast<std::size_t>(threads)) {}

    Block run(const Path& path, bool stream, int calls) {
        const std::size_t threads = m_threads;
        auto& pools = m_pools_by_path[path.name];
        if (pools.size() != threads) {
            pools.clear();
            for (std::size_t i = 0; i < threads; ++i) {
                pools.push_back(HttpConnectionPool::create().value_or(nullptr));
            }
        }
        std::vector<std::vector<double>> times(threads);
        std::atomic<bool> ok{true};
        const std::string body = messages_body(stream);
        double cpu_before = path.relay ? path.relay->cpu_us() : 0;
        auto start = Clock::now();
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                times[t].reserve(static_cast<std::size_t>(calls));
                for (int i = 0; i < calls; ++i) {
                    auto begin = Clock::now();
                    auto reply = http_perform(make_request(path, body, pools[t]));
                    auto end = Clock::now();
                    if (!reply || reply->head.status != 200 || reply->body_error) {
                        if (ok.exchange(false)) {
                            std::fprintf(stderr, "%s: a call failed: %s\n", path.name.c_str(),
                                         reply ? std::to_string(reply->head.status).c_str()
                                               : reply.error().c_str());
                        }
                        return;
                    }
                    times[t].push_back(us(end - begin));
                }
            });
        }
        for (auto& worker : workers) {
            worker.join();
        }
        Block block;
        block.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
        block.relay_cpu_us = path.relay ? path.relay->cpu_us() - cpu_before : 0;
        for (auto& t : times) {
            block.latencies_us.insert(block.latencies_us.end(), t.begin(), t.end());
        }
        block.ok = ok;
        return block;
    }

private:
    std::size_t m_threads;
    std::map<std::string, std::vector<std::shared_ptr<HttpConnectionPool>>> m_pools_by_path;
};

struct Figures {
    std::vector<double> latencies_us;
    std::vector<double> cpu_per_call_us; // per block
    std::size_t calls = 0;
    double wall_s = 0;

    void add(const Block& block) {
        latencies_us.insert(latencies_us.end(), block.latencies_us.begin(),
                            block.latencies_us.end());
        if (!block.latencies_us.empty()) {
            cpu_per_call_us.push_back(block.relay_cpu_us /
                                      static_cast<double>(block.latencies_us.size()));
        }
        calls += block.latencies_us.size();
        wall_s += block.wall_s;
    }
    double p50() const { return percentile(latencies_us, 0.5); }
    double cpu() const { return percentile(cpu_per_call_us, 0.5); }
    double rate() const { return wall_s > 0 ? static_cast<double>(calls) / wall_s : 0; }
};

// Per-frame latency of a 1,000-event stream: from the fake's write of each event to the client
// holding it, in µs.
std::optional<std::vector<double>> frame_latencies(const Path& path, bench::FakeModelService& api,
                                                   int events, int gap_us) {
    auto pool = HttpConnectionPool::create().value_or(nullptr);
    std::vector<Clock::time_point> arrivals(static_cast<std::size_t>(events));
    bench::EventMarks marks;
    HttpStreamHandlers handlers;
    handlers.on_data = [&](std::string_view piece) {
        auto now = Clock::now();
        marks.feed(piece, [&](int index) {
            if (index >= 0 && index < events) {
                arrivals[static_cast<std::size_t>(index)] = now;
            }
        });
        return true;
    };
    auto request = make_request(
        path,
        messages_body(true, "frames-" + std::to_string(events) + "-" + std::to_string(gap_us)),
        pool);
    auto end = http_stream(request, handlers);
    auto sent = api.send_times();
    if (!end || end->error || sent.size() != arrivals.size()) {
        std::fprintf(stderr, "%s: the %d-event stream did not complete\n", path.name.c_str(),
                     events);
        return std::nullopt;
    }
    std::vector<double> out;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (arrivals[i] == Clock::time_point{}) {
            std::fprintf(stderr, "%s: event %zu never arrived\n", path.name.c_str(), i);
            return std::nullopt;
        }
        out.push_back(us(arrivals[i] - sent[i]));
    }
    return out;
}

// New upstream connections per 1,000 calls at `threads` once warmed up at that concurrency. The
// warm-up is at least as long as the measurement: a shorter one may never reach the measurement's
// peak of calls at once, and the connections that peak needs would be counted as new.
std::optional<double> new_connections_per_1000(const Path& path, bench::FakeModelService& api,
                                               int threads, int calls) {
    Clients clients(threads);
    if (!clients.run(path, false, std::max(20, calls / threads)).ok) {
        return std::nullopt;
    }
    std::size_t before = api.connections();
    auto block = clients.run(path, false, calls / threads);
    if (!block.ok) {
        return std::nullopt;
    }
    return 1000.0 * static_cast<double>(api.connections() - before) /
           static_cast<double>(block.latencies_us.size());
}

bool report(const char* what, double value, const char* unit, double target, bool at_most) {
    bool met = at_most ? value <= target : value >= target;
    std::printf("  %-46s %9.2f %-4s (target %s %.2f: %s)\n", what, value, unit,
                at_most ? "<=" : ">=", target, met ? "met" : "MISSED");
    return met;
}

// ---------------------------------------------------------------------------------------------
// What another program on the machine can do to a relay without its token (--flood, --head-limit,
// --bodies): clients of its own that speak HTTP/1.1 byte for byte, without the retries of a
// library that would hide a connection closed under a request.

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads one reply within `limit`: its status, 0 when the connection closed or the time ran out
// before the reply was whole. Sets `closes` when the reply ends the connection.
int read_reply(int fd, std::chrono::milliseconds limit, bool& closes) {
    std::string in;
    const auto deadline = Clock::now() + limit;
    std::size_t head_end = std::string::npos;
    std::optional<std::size_t> length;
    bool chunked = false;
    for (;;) {
        if (head_end == std::string::npos &&
            (head_end = in.find("\r\n\r\n")) != std::string::npos) {
            std::string head = in.substr(0, head_end);
            for (char& c : head) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
                length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
            }
            chunked = head.find("\r\ntransfer-encoding: chunked") != std::string::npos;
            closes = head.find("\r\nconnection: close") != std::string::npos;
            head_end += 4;
        }
        if (head_end != std::string::npos) {
            const bool whole = chunked ? in.find("\r\n0\r\n\r\n", head_end - 2) != std::string::npos
                               : length ? in.size() >= head_end + *length
                                        : false;
            if (whole) {
                return std::atoi(in.c_str() + 9);
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return 0;
        }
        char buffer[16384];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return 0;
        }
        in.append(buffer, static_cast<std::size_t>(got));
    }
}

// The head of an agent's Messages request, up to its Content-Length.
std::string agent_head() {
    return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
           std::string(GATEWAY_TOKEN) +
           "\r\nContent-Type: application/json\r\nanthropic-version: 2023-06-01\r\n";
}

// An agent's small Messages request, whose message is `content`.
std::string agent_request(const std::string& content = "hi") {
    const std::string body = messages_body(false, "bench", content);
    return agent_head() + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Tally {
    std::atomic<int> sent{0};
    std::atomic<int> answered{0};
};

// The flood of `size` connections, a byte every 3 s or silent, beside three clients for `length`:
// one sending a request every 250 ms on a kept-open connection (opening a new one only when the
// relay closed it), one opening four connections ahead and sending on them a second later, one
// sending each request on a fresh connection. What each sent and got answered is counted.
void flood_trial(const Relay& relay, int size, bool silent, std::chrono::seconds length) {
    test::TrickleFlood flood(relay.port, size, 3s, silent);
    std::this_thread::sleep_for(3s); // the flood is in
    const std::string request = agent_request();
    const auto end = Clock::now() + length;
    Tally kept;
    Tally ahead;
    Tally fresh;
    auto exchange = [&](int fd, Tally& tally, bool& closes) {
        ++tally.sent;
        closes = true;
        if (send_all(fd, request) && read_reply(fd, 30s, closes) == 200) {
            ++tally.answered;
            return true;
        }
        return false;
    };
    std::thread kept_client([&] {
        int fd = -1;
        for (auto at = Clock::now(); at < end; at += 250ms) {
            std::this_thread::sleep_until(at);
            fd = fd >= 0 ? fd : test::connect_loopback(relay.port);
            bool closes = true;
            if (!exchange(fd, kept, closes) || closes) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    });
    std::thread ahead_client([&] {
        while (Clock::now() < end) {
            std::vector<int> fds;
            for (int i = 0; i < 4; ++i) {
                fds.push_back(test::connect_loopback(relay.port));
            }
            std::this_thread::sleep_for(1s);
            for (int fd : fds) {
                bool closes = true;
                exchange(fd, ahead, closes);
                ::close(fd);
            }
        }
    });
    std::thread fresh_client([&] {
        for (auto at = Clock::now(); at < end; at += 50ms) {
            std::this_thread::sleep_until(at);
            int fd = test::connect_loopback(relay.port);
            bool closes = true;
            exchange(fd, fresh, closes);
            ::close(fd);
        }
    });
    kept_client.join();
    ahead_client.join();
    fresh_client.join();
    std::printf("  %-8s kept open %3d of %3d answered, opened ahead %3d of %3d, fresh %3d of %3d "
                "(flood connections the relay closed: %zu)\n",
                relay.name.c_str(), kept.answered.load(), kept.sent.load(), ahead.answered.load(),
                ahead.sent.load(), fresh.answered.load(), fresh.sent.load(), flood.reopened());
}

// When each relay closes a head that trickles in a byte every 3 s: one whose first byte comes 5 s
// after the opening, one whose first byte comes at 50 s.
void head_limit_trial(const std::vector<const Relay*>& relays) {
    struct Trickler {
        const Relay* relay;
        std::chrono::seconds first;
        int fd = -1;
        Clock::time_point opened;
        Clock::time_point next;
        std::size_t sent = 0;
        std::optional<double> closed_after_s;
    };
    std::vector<Trickler> tricklers;
    for (const Relay* relay : relays) {
        for (auto first : {5s, 50s}) {
            tricklers.push_back({relay, first});
        }
    }
    for (auto& t : tricklers) {
        t.fd = test::connect_loopback(t.relay->port);
        t.opened = Clock::now();
        t.next = t.opened + t.first;
    }
    const std::string_view head = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    const auto give_up = Clock::now() + 150s;
    while (Clock::now() < give_up) {
        bool open = false;
        for (auto& t : tricklers) {
            if (t.closed_after_s) {
                continue;
            }
            open = true;
            pollfd pfd{t.fd, POLLIN, 0};
            bool closed = ::poll(&pfd, 1, 0) > 0;
            if (!closed && Clock::now() >= t.next) {
                char byte = head[std::min(t.sent++, head.size() - 1)];
                closed = ::send(t.fd, &byte, 1, MSG_NOSIGNAL) != 1;
                t.next += 3s;
            }
            if (closed) {
                t.closed_after_s = std::chrono::duration<double>(Clock::now() - t.opened).count();
                ::close(t.fd);
            }
        }
        if (!open) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    for (auto& t : tricklers) {
        if (t.closed_after_s) {
            std::printf("  %-8s first byte at %2lld s, a byte every 3 s: closed %.1f s after the "
                        "opening\n",
                        t.relay->name.c_str(), static_cast<long long>(t.first.count()),
                        *t.closed_after_s);
        } else {
            std::printf("  %-8s first byte at %2lld s: still open after 150 s\n",
                        t.relay->name.c_str(), static_cast<long long>(t.first.count()));
            ::close(t.fd);
        }
    }
}

// A figure of the relay process's /proc status ("VmRSS", "VmHWM") in MB; 0 when unreadable.
double status_mb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::atof(line.c_str() + field.size() + 1) / 1024.0;
        }
    }
    return 0;
}

// Six clients at once each sending a 64 MiB body in 1 MiB chunks, over the 32 MiB limit: how many
// got their 413, and the relay's resident memory before and at its peak meanwhile.
void bodies_trial(const Relay& relay) {
    constexpr int CLIENTS = 6;
    const std::string head = agent_head() + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = "100000\r\n" + std::string(1 << 20, 'a') + "\r\n";
    const double before = status_mb(relay.pid, "VmRSS");
    std::ofstream("/proc/" + std::to_string(relay.pid) + "/clear_refs") << "5";
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&] {
            int fd = test::connect_loopback(relay.port);
            bool ok = send_all(fd, head);
            for (int n = 0; n < 64 && ok; ++n) {
                ok = send_all(fd, chunk);
            }
            ok = ok && send_all(fd, "0\r\n\r\n");
            bool closes = true;
            if (read_reply(fd, 120s, closes) == 413) {
                ++refused;
            }
            ::close(fd);
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    std::printf("  %-8s %d of %d answered 413; resident %.0f MB before, peak %.0f MB\n",
                relay.name.c_str(), refused.load(), CLIENTS, before, status_mb(relay.pid, "VmHWM"));
}

// Bodies held back by clients holding the gateway token (any agent configured for it): each
// client sends its opening whole (a head, maybe the start of a body) and then `piece` bytes every
// `gap`, and is reopened as soon as the relay closes or answers it.
struct HeldBodies {
    std::string what;
    int count = 0;
    std::string opening;
    std::size_t piece = 1;
    std::chrono::milliseconds gap{1000};
};

// Connections without the token that fill what is left of the gateway's bound (512 connections):
// sending nothing, or trickling heads a byte every 3 s.
struct Filler {
    int count = 0;
    bool silent = true;
};

// An agent's requests beside them: one on a fresh connection every `every`, `count` in all, each
// waiting up to `wait` for its answer.
struct AgentRequests {
    std::string what;
    std::string request;
    int count = 0;
    std::chrono::milliseconds every{1000};
    std::chrono::seconds wait{130};
};

// The head of an agent's Messages request with a body announced (`length`) or in chunks (none).
std::string agent_body_head(std::optional<std::size_t> length) {
    return agent_head() + (length ? "Content-Length: " + std::to_string(*length) + "\r\n\r\n"
                                  : std::string("Transfer-Encoding: chunked\r\n\r\n"));
}

// A chunk header announcing `size` bytes.
std::string chunk_header(std::size_t size) {
    char text[24];
    std::snprintf(text, sizeof text, "%zx\r\n", size);
    return text;
}

// An agent's Messages request whose body has `size` bytes, announced or in chunks of 1 MiB.
std::string agent_request_of(std::size_t size, bool chunked) {
    const std::string start =
        R"({"model":"bench","max_tokens":16,"messages":[{"role":"user","content":")";
    const std::string end = R"("}],"stream":false})";
    std::string body = start + std::string(size - start.size() - end.size(), 'a') + end;
    if (!chunked) {
        return agent_body_head(body.size()) + body;
    }
    std::string out = agent_body_head(std::nullopt);
    for (std::size_t at = 0; at < body.size(); at += 1 << 20) {
        const std::size_t n = std::min<std::size_t>(1 << 20, body.size() - at);
        out += chunk_header(n) + body.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The held bodies and fillers, then the agent's requests beside them: what each request got and
// how long after it was sent, and the relay's resident memory before and at its peak meanwhile (the
// kernel's high-water mark, reset first).
void beside_held_trial(const Relay& relay, const HeldBodies& held, const Filler& filler,
                       const AgentRequests& agent) {
    const double before = status_mb(relay.pid, "VmRSS");
    std::ofstream("/proc/" + std::to_string(relay.pid) + "/clear_refs") << "5";
    const double cpu_before = relay.cpu_us();
    const auto began = Clock::now();
    test::TrickleFlood bodies(relay.port, held.count, held.gap, false, held.opening, held.piece);
    std::optional<test::TrickleFlood> fill;
    if (filler.count > 0) {
        fill.emplace(relay.port, filler.count, 3s, filler.silent);
    }
    std::this_thread::sleep_for(3s); // the bodies and fillers are in
    struct Outcome {
        int status = 0;
        double seconds = 0;
    };
    std::vector<Outcome> outcomes(static_cast<std::size_t>(agent.count));
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (auto& outcome : outcomes) {
        std::this_thread::sleep_until(start + agent.every * static_cast<long>(clients.size()));
        clients.emplace_back([&relay, &agent, &out = outcome] {
            int fd = test::connect_loopback(relay.port);
            const auto sent = Clock::now();
            bool closes = true;
            out.status =
                fd >= 0 && send_all(fd, agent.request)
                    ? read_reply(fd,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(agent.wait),
                                 closes)
                    : 0;
            out.seconds = std::chrono::duration<double>(Clock::now() - sent).count();
            if (fd >= 0) {
                ::close(fd);
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    int answered = 0;
    std::map<int, int> others;
    std::vector<double> times;
    for (const auto& outcome : outcomes) {
        answered += outcome.status == 200 ? 1 : 0;
        if (outcome.status != 200) {
            ++others[outcome.status];
        }
        if (outcome.status != 0) {
            times.push_back(outcome.seconds);
        }
    }
    std::string other_text;
    for (const auto& [status, n] : others) {
        other_text +=
            " " + std::to_string(n) + (status == 0 ? " none" : " " + std::to_string(status));
    }
    const double cpu_share = (relay.cpu_us() - cpu_before) / us(Clock::now() - began);
    std::printf("  %-8s %3d of %d answered 200%s; after %6.3f s (median), %7.3f s (longest); "
                "held bodies closed or answered: %zu; resident %.0f MB before, peak %.0f MB; "
                "CPU %.0f%%\n",
                relay.name.c_str(), answered, agent.count, other_text.c_str(),
                times.empty() ? 0.0 : percentile(times, 0.5),
                times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()),
                bodies.reopened(), before, status_mb(relay.pid, "VmHWM"), 100 * cpu_share);
    std::fflush(stdout);
}

// Every case of bodies held back beside an agent's requests (--beside-held); `only` picks those
// whose number is listed (all when empty).
void beside_held_cases(const std::vector<const Relay*>& relays, const std::vector<int>& only) {
    const std::size_t limit = proxy::GATEWAY_BODY_LIMIT;
    auto announced = [](std::size_t length) { return agent_body_head(length); };
    auto chunked = [](std::size_t size) {
        return agent_body_head(std::nullopt) + chunk_header(size);
    };
    const std::string small = agent_request(std::string(1900, 'a'));
    struct Case {
        HeldBodies held;
        Filler filler;
        AgentRequests agent;
    };
    const AgentRequests small_requests{"2 KB requests", small, 30, 1s, 130s};
    const Case cases[] = {
        // An agent's body beside four 32 MiB bodies held back, the rest of the gateway's bound
        // filled by connections without the token.
        {{"4 x 32 MiB, a byte a second", 4, announced(limit)},
         {508, true},
         {"5 MiB bodies (508 connections sending nothing)", agent_request_of(5 << 20, false), 9, 2s,
          130s}},
        {{"4 x 32 MiB, a byte a second", 4, announced(limit)},
         {508, true},
         {"2 MiB bodies in chunks (508 connections sending nothing)",
          agent_request_of(2 << 20, true), 9, 2s, 130s}},
        {{"4 x 32 MiB, a byte a second", 4, announced(limit)},
         {508, false},
         {"5 MiB bodies (508 connections trickling heads)", agent_request_of(5 << 20, false), 9, 2s,
          130s}},
        {{"4 x 32 MiB, a byte a second", 4, announced(limit)},
         {508, false},
         {"2 MiB bodies in chunks (508 connections trickling heads)",
          agent_request_of(2 << 20, true), 9, 2s, 130s}},
        // Bodies just under a mebibyte.
        {{"200 x 1,048,000 bytes announced, a byte a second", 200, announced(1'048'000)},
         {},
         small_requests},
        {{"200 x 1,048,000 bytes in chunks, a byte a second", 200, chunked(1'048'000)},
         {},
         small_requests},
        {{"520 x 1,048,000 bytes announced, a byte a second", 520, announced(1'048'000)},
         {},
         small_requests},
        {{"520 x 1,048,000 bytes in chunks, a byte a second", 520, chunked(1'048'000)},
         {},
         small_requests},
        {{"60 in chunks, 1.1 MB at once and then a KiB a second", 60,
          chunked(31 << 20) + std::string(1'100'000, 'a'), 1024},
         {},
         small_requests},
        // An agent's 5 MiB body beside four 32 MiB bodies held back.
        {{"4 x 32 MiB, a byte a second", 4, announced(limit)},
         {},
         {"5 MiB bodies", agent_request_of(5 << 20, false), 30, 1s, 130s}},
        // Any number: more than either relay serves at once.
        {{"1,000 x 32 MiB, a byte a second", 1000, announced(limit)}, {}, small_requests},
        {{"1,000 x 32 MiB, a byte a second", 1000, announced(limit)},
         {},
         {"5 MiB bodies", agent_request_of(5 << 20, false), 15, 2s, 130s}},
    };
    int number = 0;
    for (const auto& c : cases) {
        ++number;
        if (!only.empty() && std::find(only.begin(), only.end(), number) == only.end()) {
            continue;
        }
        std::printf("%d. %s beside %s:\n", number, c.agent.what.c_str(), c.held.what.c_str());
        std::fflush(stdout);
        for (const Relay* relay : relays) {
            beside_held_trial(*relay, c.held, c.filler, c.agent);
            // What the relay still holds of the trial goes before the next one.
            std::this_thread::sleep_for(5s);
        }
    }
}

// A client holding the gateway token (any agent configured for it) that announces `held` bodies at
// the limit and sends each a byte a second, each reopened as soon as the relay closes or answers
// it; beside them, an agent's 2 KB Messages request on a fresh connection every second,
// `requests` in all, each waiting up to 130 s for its answer. What each got, and how long after
// it was sent.
void held_bodies_trial(const Relay& relay, int held, int requests) {
    beside_held_trial(relay,
                      {"", held,
                       agent_head() + "Content-Length: " +
                           std::to_string(proxy::GATEWAY_BODY_LIMIT) + "\r\n\r\n"},
                      {}, {"", agent_request(std::string(1900, 'a')), requests, 1s, 130s});
}

// ---------------------------------------------------------------------------------------------

// The child's side of start_gateway: a gateway on a free port against `origin`, its port on
// standard output; it serves until it is ended.
int serve_gateway(const std::string& origin, const std::string& ca_file) {
    proxy::GatewaySettings settings;
    settings.port = 0;
    settings.upstream_origin = origin;
    if (!ca_file.empty()) {
        settings.ca_file = ca_file;
    }
    proxy::GatewayCell cell(settings);
    auto port = proxy::ensure_gateway_started(cell);
    if (!port) {
        std::fprintf(stderr, "gateway did not start: %s\n", port.error().c_str());
        return 1;
    }
    std::printf("%u\n", *port);
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == "--serve-gateway") {
        return serve_gateway(argv[2], argv[3]);
    }
    bool quick = false;
    bool enforce = false;
    bool use_nginx = true;
    std::string only;
    int only_calls = 20000;
    int only_threads = 1;
    bool only_streamed = false;
    int flood = 0;
    bool silent = false;
    bool head_limit = false;
    bool bodies = false;
    std::vector<int> held_bodies;
    bool beside_held = false;
    std::vector<int> beside_only;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        quick = quick || arg == "--quick";
        enforce = enforce || arg == "--enforce";
        use_nginx = use_nginx && arg != "--no-nginx";
        if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--streamed") {
            only_streamed = true;
        } else if (arg == "--calls" && i + 1 < argc) {
            only_calls = std::atoi(argv[++i]);
        } else if (arg == "--threads" && i + 1 < argc) {
            only_threads = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--flood") {
            flood = i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))
                        ? std::atoi(argv[++i])
                        : 300;
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--head-limit") {
            head_limit = true;
        } else if (arg == "--bodies") {
            bodies = true;
        } else if (arg == "--beside-held") {
            beside_held = true;
            if (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))) {
                for (char* at = argv[++i]; *at != '\0';) {
                    beside_only.push_back(static_cast<int>(std::strtol(at, &at, 10)));
                    at += *at == ',' ? 1 : 0;
                }
            }
        } else if (arg == "--held-bodies") {
            // A list such as 4,8,520.
            if (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))) {
                for (char* at = argv[++i]; *at != '\0';) {
                    held_bodies.push_back(static_cast<int>(std::strtol(at, &at, 10)));
                    at += *at == ',' ? 1 : 0;
                }
            } else {
                held_bodies.push_back(4);
            }
        }
    }

    // The gateway process inherits the home.
    bench::BenchHome bench_home("kavrel-relay-bench");
    const fs::path& home = bench_home.path();
    auto certificates = make_certificates();
    const std::string ca_file = (home / "ca.pem").string();
    std::ofstream(ca_file) << certificates.ca_pem;

    std::optional<std::string> nginx = use_nginx ? find_nginx() : std::nullopt;
    if (use_nginx && !nginx) {
        std::printf("nginx not found (Debian's package \"nginx\"): the gateway alone\n");
    }

    bench::FakeModelService api;
    auto gateway = start_gateway(api.origin(), "");
    if (!gateway) {
        return 1;
    }
    std::unique_ptr<Relay> proxy;
    if (nginx) {
        proxy = start_nginx(*nginx, home / "nginx", api, ca_file);
        if (!proxy) {
            return 1;
        }
    }
    auto relay_path = [](const Relay& relay, HttpHeaders headers) {
        return Path{relay.name, "http://127.0.0.1:" + std::to_string(relay.port) + "/v1/messages",
                    std::move(headers), &relay, std::nullopt};
    };
    const HttpHeaders agent = {{"Content-Type", "application/json"},
                               {"anthropic-version", "2023-06-01"}};
    HttpHeaders to_gateway = agent;
    to_gateway.emplace_back("Host", "127.0.0.1");
    to_gateway.emplace_back("Authorization", std::string("Bearer ") + GATEWAY_TOKEN);
    HttpHeaders direct_headers = agent;
    direct_headers.emplace_back("Authorization", std::string("Bearer ") + API_KEY);
    std::vector<Path> paths = {
        {"direct", api.origin() + "/api/v1/messages", direct_headers, nullptr, std::nullopt},
        relay_path(*gateway, to_gateway)};
    if (proxy) {
        paths.push_back(relay_path(*proxy, agent));
    }

    if (flood > 0 || head_limit || bodies || !held_bodies.empty() || beside_held) {
        std::vector<const Relay*> relays = {gateway.get()};
        if (proxy) {
            relays.push_back(proxy.get());
        }
        if (flood > 0) {
            std::printf("A flood of %d connections %s, beside three clients, 24 s:\n", flood,
                        silent ? "sending nothing" : "trickling heads");
            for (const Relay* relay : relays) {
                flood_trial(*relay, flood, silent, 24s);
            }
        }
        if (head_limit) {
            std::printf("Heads that trickle in, a byte every 3 s (all at once, up to 150 s):\n");
            head_limit_trial(relays);
        }
        if (bodies) {
            std::printf("Six 64 MiB bodies in chunks at once:\n");
            for (const Relay* relay : relays) {
                bodies_trial(*relay);
            }
        }
        for (int held : held_bodies) {
            std::printf("%d bodies of 32 MiB announced and sent a byte a second, beside a 2 KB "
                        "request every second:\n",
                        held);
            for (const Relay* relay : relays) {
                held_bodies_trial(*relay, held, 50);
            }
        }
        if (beside_held) {
            beside_held_cases(relays, beside_only);
        }
        return 0;
    }

    if (!only.empty()) {
        auto chosen = std::find_if(paths.begin(), paths.end(),
                                   [&](const Path& path) { return path.name == only; });
        if (chosen == paths.end() || !chosen->relay) {
            std::fprintf(stderr, "--only: gateway or nginx\n");
            return 1;
        }
        std::printf("%s: process %d\n", only.c_str(), static_cast<int>(chosen->relay->pid));
        std::fflush(stdout);
        Clients clients(only_threads);
        clients.run(*chosen, only_streamed, 200);
        auto block = clients.run(*chosen, only_streamed, std::max(1, only_calls / only_threads));
        std::printf("%zu calls at %d: p50 %.0f us, relay CPU %.1f us per call\n",
                    block.latencies_us.size(), only_threads, percentile(block.latencies_us, 0.5),
                    block.relay_cpu_us / static_cast<double>(block.latencies_us.size()));
        return block.ok ? 0 : 1;
    }

    const int rounds = quick ? 2 : 9;
    bool met = true;
    struct Row {
        const char* label;
        bool stream;
        int threads;
        int calls; // per thread and block
    };
    const Row rows[] = {
        {"small, c1", false, 1, quick ? 60 : 600},
        {"small, c16", false, 16, quick ? 8 : 100},
        {"streamed, c1", true, 1, quick ? 40 : 400},
        {"streamed, c16", true, 16, quick ? 5 : 60},
    };
    std::printf("Relays on loopback, Messages route (%s run; %d interleaved blocks per row)\n",
                quick ? "quick" : "full", rounds);
    std::printf("  %-14s | %-8s | %10s | %11s | %9s | %8s\n", "", "relay", "added p50",
                "CPU per call", "calls/s", "p50");
    for (const auto& row : rows) {
        Clients clients(row.threads);
        std::map<std::string, Figures> figures;
        // Warm-up: connections, caches, lazily built tables.
        for (const auto& path : paths) {
            if (!clients.run(path, row.stream, quick ? 3 : 10).ok) {
                return 1;
            }
        }
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < paths.size(); ++i) {
                const auto& path = paths[(i + static_cast<std::size_t>(round)) % paths.size()];
                auto block = clients.run(path, row.stream, row.calls);
                if (!block.ok) {
                    return 1;
                }
                figures[path.name].add(block);
            }
        }
        const double direct = figures["direct"].p50();
        for (const auto& path : paths) {
            const auto& f = figures[path.name];
            if (!path.relay) {
                std::printf("  %-14s | %-8s | %10s | %11s | %9.0f | %8.0f\n", row.label, "direct",
                            "", "", f.rate(), f.p50());
                continue;
            }
            std::printf("  %-14s | %-8s | %8.0f us | %8.0f us | %9.0f | %8.0f\n", row.label,
                        path.name.c_str(), f.p50() - direct, f.cpu(), f.rate(), f.p50());
        }
        if (proxy) {
            const auto& g = figures["gateway"];
            const auto& n = figures["nginx"];
            std::string what = std::string(row.label) + ": added p50, gateway / nginx";
            met &= report(what.c_str(), (g.p50() - direct) / std::max(1.0, n.p50() - direct), "x",
                          1.3, true);
            what = std::string(row.label) + ": CPU per call, gateway / nginx";
            met &= report(what.c_str(), g.cpu() / std::max(1.0, n.cpu()), "x", 1.3, true);
            if (row.threads > 1) {
                what = std::string(row.label) + ": calls/s, gateway / nginx";
                met &= report(what.c_str(), g.rate() / std::max(1.0, n.rate()), "x", 0.8, false);
            }
        }
    }

    // Per-frame latency of a 1,000-event stream, 200 µs apart, through each path.
    const int frame_rounds = quick ? 1 : 5;
    std::map<std::string, std::vector<double>> frames;
    for (int round = 0; round < frame_rounds; ++round) {
        for (const auto& path : paths) {
            auto latencies = frame_latencies(path, api, 1000, 200);
            if (!latencies) {
                return 1;
            }
            auto& all = frames[path.name];
            all.insert(all.end(), latencies->begin(), latencies->end());
        }
    }
    std::printf("Per frame, %d x 1,000 events 200 us apart (p50 after the fake's write):\n",
                frame_rounds);
    const double frame_direct = percentile(frames["direct"], 0.5);
    for (const auto& path : paths) {
        if (path.relay) {
            std::printf("  %-8s added p50 %6.1f us, p99 %7.1f us\n", path.name.c_str(),
                        percentile(frames[path.name], 0.5) - frame_direct,
                        percentile(frames[path.name], 0.99) - percentile(frames["direct"], 0.99));
        }
    }
    met &= report("gateway per-frame p50 added",
                  (percentile(frames["gateway"], 0.5) - frame_direct) / 1000, "ms", 0.05, true);

    // A TLS upstream: new connections per 1,000 calls once warmed up.
    const bench::TlsIdentity identity{certificates.cert_pem, certificates.key_pem};
    bench::FakeModelService tls_api(&identity);
    auto tls_gateway = start_gateway(tls_api.origin(), ca_file);
    if (!tls_gateway) {
        return 1;
    }
    std::unique_ptr<Relay> tls_proxy;
    if (nginx) {
        tls_proxy = start_nginx(*nginx, home / "nginx-tls", tls_api, ca_file);
        if (!tls_proxy) {
            return 1;
        }
    }
    std::vector<Path> tls_paths = {relay_path(*tls_gateway, to_gateway)};
    if (tls_proxy) {
        tls_paths.push_back(relay_path(*tls_proxy, agent));
    }
    const int tls_calls = quick ? 160 : 1000;
    std::printf("TLS upstream (test CA), new upstream connections per 1,000 calls after warm-up "
                "(%d calls):\n",
                tls_calls);
    for (int threads : {1, 16}) {
        for (const auto& path : tls_paths) {
            auto fresh = new_connections_per_1000(path, tls_api, threads, tls_calls);
            if (!fresh) {
                return 1;
            }
            std::printf("  c%-2d %-8s %6.1f\n", threads, path.name.c_str(), *fresh);
            if (path.relay == tls_gateway.get()) {
                std::string what = "c" + std::to_string(threads) + ": gateway's new connections";
                met &= report(what.c_str(), *fresh, "", 0, true);
            }
        }
    }
    if (!proxy) {
        std::printf("(no nginx: the comparisons with it were not made)\n");
    }
    return enforce && !met ? 1 : 0;
}
