// kavrel-fake-service: the fake Kavrelon service as a program of its own, for trying the app by
// hand against a build whose SERVICE_ORIGIN points at it. Runs until interrupted.
//
// With --control, a journey can script the running service (the service going down and coming
// back, a slow answer) through two routes of its own:
//   POST /__control/route?method=M&path=P[&prefix=1][&status=N][&delay_ms=N]
//        every later M request to the path P (with prefix=1: to every path starting with P) is
//        answered with status N (default 200) and the body of this request, after delay_ms;
//   POST /__control/clear   removes those routes again: the built-in answers are back.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_service.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

int usage() {
    std::fprintf(stderr, "usage: kavrel-fake-service [--port N] [--email ADDRESS] "
                         "[--device-token TOKEN] [--api-key KEY] [--password TEXT] "
                         "[--balance USD] [--latest-version V] [--min-supported-version V] "
                         "[--delay MS] [--log] [--control]\n");
    return 2;
}

// A whole decimal number from a query parameter, or `fallback` when it is absent or not one.
long number_param(const kavrel::test::FakeRequest& request, std::string_view name, long fallback) {
    auto text = request.query_param(name);
    if (!text || text->empty()) {
        return fallback;
    }
    char* end = nullptr;
    long value = std::strtol(text->c_str(), &end, 10);
    return *end == '\0' ? value : fallback;
}

void install_control(kavrel::test::FakeService& service) {
    using kavrel::test::FakeReply;
    using kavrel::test::FakeRequest;
    service.route("POST", "/__control/route", [&service](const FakeRequest& r) {
        auto method = r.query_param("method");
        auto path = r.query_param("path");
        if (!method || !path || path->empty()) {
            return FakeReply::json(400, R"({"error":"method and path are required"})");
        }
        FakeReply reply = FakeReply::json(static_cast<int>(number_param(r, "status", 200)),
                                          r.body.empty() ? std::string("{}") : r.body);
        reply.delay = std::chrono::milliseconds(number_param(r, "delay_ms", 0));
        auto answer = [reply](const FakeRequest&) { return reply; };
        if (r.query_param("prefix") == std::optional<std::string>("1")) {
            service.route_prefix(*method, *path, answer);
        } else {
            service.route(*method, *path, answer);
        }
        return FakeReply::json(200, "{}");
    });
    service.route("POST", "/__control/clear", [&service](const FakeRequest&) {
        service.clear_routes();
        install_control(service);
        return FakeReply::json(200, "{}");
    });
}

} // namespace

int main(int argc, char** argv) {
    long port = 0;
    bool log = false;
    bool control = false;
    kavrel::test::FakeAccount account;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* value = nullptr;
        if (arg == "--log") {
            log = true;
        } else if (arg == "--control") {
            control = true;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if ((value = next()) == nullptr) {
            return usage();
        } else if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(value, &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                return usage();
            }
        } else if (arg == "--email") {
            account.email = value;
        } else if (arg == "--device-token") {
            account.device_token = value;
        } else if (arg == "--api-key") {
            account.api_key = value;
        } else if (arg == "--password") {
            account.password = value;
        } else if (arg == "--balance") {
            account.balance_usd = std::strtod(value, nullptr);
        } else if (arg == "--latest-version") {
            account.latest_version = value;
        } else if (arg == "--min-supported-version") {
            account.min_supported_version = value;
        } else if (arg == "--delay") {
            account.answer_delay = std::chrono::milliseconds(std::strtol(value, nullptr, 10));
        } else {
            return usage();
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        kavrel::test::FakeService service(static_cast<std::uint16_t>(port));
        service.set_account(account);
        if (control) {
            install_control(service);
        }
        std::printf("kavrel-fake-service listening on %s\n", service.origin().c_str());
        std::fflush(stdout);
        std::size_t shown = 0;
        while (!g_stop) {
            service.wait_for_requests(shown + 1, std::chrono::milliseconds(200));
            auto requests = service.requests();
            for (; shown < requests.size(); ++shown) {
                if (log) {
                    std::printf("%s %s\n", requests[shown].method.c_str(),
                                requests[shown].target.c_str());
                    std::fflush(stdout);
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kavrel-fake-service: %s\n", e.what());
        return 1;
    }
    return 0;
}
