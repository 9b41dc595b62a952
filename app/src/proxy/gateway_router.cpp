// The gateway's route table and the request helpers handlers use. Kept apart from the Beast server
// so that routing is cheap to build and to test.
#include "proxy/gateway_server.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "lib/utf8.h"
#include "proxy/error_reply.h"

namespace kavrel::proxy {
namespace {

// Gives true only when every byte is a tab or printable ASCII (0x20 to 0x7e), so any byte at 0x80
// or above makes the value not text; an empty value gives true.
bool is_text_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7e);
    });
}

// A braced segment such as "{id}" is a parameter, and "{}" counts too, since two characters are
// enough.
bool is_parameter(std::string_view segment) {
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// Takes the next "/"-separated segment off the front of `rest`; false when none is left.
bool next_segment(std::string_view& rest, bool& done, std::string_view& segment) {
    // Once the last segment has been handed out, `done` ends the walk. An empty remainder still
    // yields one empty segment first, so "a/" gives "a" and then "".
    if (done) {
        return false;
    }
    auto slash = rest.find('/');
    segment = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
        done = true;
    } else {
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// Whether `path` has the shape of `pattern`; the raw text of the parameter segment goes to `param`.
bool pattern_matches(std::string_view pattern, std::string_view path, std::string_view& param) {
    bool pattern_done = false;
    bool path_done = false;
    std::string_view want;
    std::string_view have;
    for (;;) {
        // Both walks must run out on the same round, so the segment counts must be equal. Pattern
        // "/v1/{id}" gives "", "v1", "{id}", while path "/v1/x/y" has a fourth segment "y" and
        // fails.
        bool more_wanted = next_segment(pattern, pattern_done, want);
        bool more_given = next_segment(path, path_done, have);
        if (more_wanted != more_given) {
            return false;
        }
        if (!more_wanted) {
            return true;
        }
        // A parameter takes any non-empty segment. With several parameter segments, only the last
        // one stays in `param`.
        if (is_parameter(want)) {
            if (have.empty()) {
                return false;
            }
            param = have;
        } else if (want != have) {
            return false;
        }
    }
}

} // namespace

std::optional<GatewayReply> guard_head(const GatewayRouter& router, GatewayRequest& head) {
    // Without a guard every head passes; otherwise the guard's reply, if it gives one, is the
    // refusal.
    if (!router.guard) {
        return std::nullopt;
    }
    return router.guard(head);
}

std::optional<std::string> GatewayRequest::text_header(std::string_view name) const {
    auto value = text_header_view(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::string_view> GatewayRequest::text_header_view(std::string_view name) const {
    // Only the first header whose name matches, ignoring ASCII case, is looked at. If its value is
    // not text, the result is nullopt even when a later duplicate would pass.
    for (const auto& [key, value] : headers) {
        if (ascii_iequals(key, name)) {
            if (!is_text_value(value)) {
                return std::nullopt;
            }
            return value;
        }
    }
    return std::nullopt;
}

bool GatewayRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return ascii_iequals(header.first, name); });
}

void GatewayRouter::add_async(std::string method, std::string pattern,
                              GatewayAsyncHandler handler) {
    routes.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

void GatewayRouter::add(std::string method, std::string pattern, GatewayHandler handler) {
    // The handler runs on a thread of its own and hands its whole reply back to the I/O thread.
    auto blocking = std::make_shared<const GatewayHandler>(std::move(handler));
    add_async(std::move(method), std::move(pattern),
              [blocking](GatewayRequest request, AsyncReply reply) {
                  // The request and its reply sit in one shared pair, so the job off the loop and
                  // the completion back on it work on the same objects. A throwing handler becomes
                  // handler_failure_reply.
                  auto job = std::make_shared<std::pair<GatewayRequest, GatewayReply>>(
                      std::move(request), GatewayReply{});
                  reply.run_off_loop(
                      [blocking, job] {
                          try {
                              job->second = (*blocking)(job->first);
                          } catch (...) {
                              job->second = handler_failure_reply();
                          }
                      },
                      [job, reply] { reply.respond(std::move(job->second)); });
              });
}

RouteMatch match_route(const GatewayRouter& router, std::string_view method,
                       std::string_view path) {
    // Routes are tried in table order, and the first whose pattern and method both match wins.
    // `path_known` records a pattern match under another method, so that miss becomes 405 rather
    // than 404.
    bool path_known = false;
    for (const auto& route : router.routes) {
        std::string_view raw_param;
        if (!pattern_matches(route.pattern, path, raw_param)) {
            continue;
        }
        path_known = true;
        if (route.method != method) {
            continue;
        }
        RouteMatch match;
        match.route = &route;
        // The decoded parameter is what gets checked. Invalid UTF-8 gives bad_parameter, with the
        // route still set.
        match.param = percent_decode(raw_param);
        match.kind =
            is_valid_utf8(match.param) ? RouteMatch::Kind::found : RouteMatch::Kind::bad_parameter;
        return match;
    }
    RouteMatch miss;
    miss.kind = path_known ? RouteMatch::Kind::method_not_allowed : RouteMatch::Kind::not_found;
    return miss;
}

} // namespace kavrel::proxy
