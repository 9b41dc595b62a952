// A fake of the Kavrelon service on the IPv4 loopback: the desktop API, the browser sign-in page
// (which approves at once), the code exchange with its PKCE check, the studio task routes with
// scripted progress and the version manifest. Every route can be scripted (status, body, headers,
// delay, a stall after the head, a connection reset, a cut-off body, a redirect, a streamed body)
// and every request is logged. Tests use it in-process; `kavrel-fake-service --port N` runs it
// alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it.
struct FakeRequest {
    std::string method;
    std::string target; // as sent: path and query, still percent-encoded
    std::string path;   // the target up to "?"
    std::string query;  // after "?", without it; empty when there is none
    FakeHeaders headers;
    std::string body;

    // First value of a header (name compared without regard to ASCII case).
    std::optional<std::string> header(std::string_view name) const;
    // The value of a query parameter, form-decoded (first occurrence).
    std::optional<std::string> query_param(std::string_view name) const;
};

// What a route answers. The defaults give a 200 with an empty JSON object.
struct FakeReply {
    int status = 200;
    std::string body = "{}";
    // Sent as given; Content-Type defaults to application/json unless set here.
    FakeHeaders headers;
    // Waited before the head is sent.
    std::chrono::milliseconds delay{0};
    // Send the head (announcing the whole body), then `stall_after_bytes` bytes of the body,
    // then nothing more until the client goes away or the fake stops.
    bool stall_after_head = false;
    std::size_t stall_after_bytes = 0;
    // Close the connection with a reset instead of answering.
    bool reset = false;
    // Close the connection right after the body as it is (a streamed body without its last,
    // empty chunk): with `content_length` above the body's length, a transfer cut off midway.
    bool cut = false;
    // A redirect: status 302 (unless `status` is another 3xx) with this Location.
    std::optional<std::string> redirect_to;
    // A streamed body: sent with chunked transfer coding, one piece after another, waiting
    // `chunk_delay` before each piece. `body` is ignored when this is not empty.
    std::vector<std::string> chunks;
    std::chrono::milliseconds chunk_delay{0};
    // Announced instead of the body's own length (a head that promises more, or less, than is
    // sent; use it with `stall_after_head`). Ignored for a streamed body.
    std::optional<std::uint64_t> content_length;

    static FakeReply json(int status, std::string body);
    static FakeReply text(int status, std::string body, std::string content_type = "text/html");
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

// The account behind the built-in desktop API routes.
struct FakeAccount {
    std::string email = "user@example.com";
    std::string device_token = "device-token-1";
    std::string api_key = "kv-test-0123456789abcdef";
    std::string key_masked = "kv-test-****cdef";
    std::string key_type = "standard";
    std::string password = "old-password";
    double balance_usd = 42.5;
    std::string currency = "USD";
    // The catalog's JSON array of models (each a CatalogModel object).
    std::string catalog_models_json;
    // The studio catalog (the answer of GET /api/desktop/studio/models).
    std::string studio_models_json;
    // The version manifest (the answer of GET /api/desktop/version). When empty, the fake
    // publishes the two versions below with a "linux" entry naming its own package download.
    std::string version_json;
    std::string latest_version = "0.2.6";
    std::string min_supported_version = "0.2.0";
    // How many polls of a studio task pass before it succeeds (0: done at the first poll).
    int studio_polls_to_finish = 2;
    // Where a finished task's result lies: "{origin}/files/{task id}.png" (".mp4" for a video).
    // An https address, as the service gives; nothing is served there.
    std::string studio_files_origin = "https://files.kavrelon.example";
    // How long every answer of a built-in route waits before its head, like a distant service.
    std::chrono::milliseconds answer_delay{0};
};

// A default catalog of four models speaking the service's protocol names (Claude Code, Codex and
// Gemini CLI each find models in it), used when `catalog_models_json` is empty.
std::string fake_catalog_models_json();

// The package the fake offers for download under "/downloads/" (GET of any name there), and its
// SHA-256 as lower-case hexadecimal text.
std::string fake_package_bytes();
std::string fake_package_sha256();
// "/downloads/kavrelon-desktop_{version}_amd64.deb": where the built-in manifest points.
std::string fake_package_path(const std::string& version);

class FakeService {
public:
    // Listens on 127.0.0.1 at `port` (0: a port chosen by the system).
    explicit FakeService(std::uint16_t port = 0);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}"
    std::string origin() const;

    // Scripting. A scripted route wins over the built-in one for the same method and path.
    // `path` is compared with the request's path (without query) exactly; a route added with
    // `route_prefix` matches every path that starts with the prefix.
    void route(std::string method, std::string path, FakeHandler handler);
    void route_prefix(std::string method, std::string prefix, FakeHandler handler);
    // Always the same answer.
    void reply(std::string method, std::string path, FakeReply reply);
    // Answers in turn; the last one repeats.
    void reply_sequence(std::string method, std::string path, std::vector<FakeReply> replies);
    // Removes every scripted route (the built-in ones stay).
    void clear_routes();

    // The account of the built-in routes.
    void set_account(FakeAccount account);
    FakeAccount account() const;

    // The request log, oldest first.
    std::vector<FakeRequest> requests() const;
    // Requests whose path (without query) equals `path`.
    std::vector<FakeRequest> requests_to(std::string_view path) const;
    void clear_requests();
    // Waits until at least `count` requests were logged; false when the deadline passes first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Connections accepted so far (including ones that sent nothing).
    std::size_t connection_count() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace kavrel::test
