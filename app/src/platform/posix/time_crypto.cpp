// Clock, process identity, secure randomness, SHA-256 and base64.
#include "platform/platform.h"

#include <ctime>
#include <limits>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>
#include <unistd.h>

#include "lib/utf8.h"

namespace kavrel::platform {

LocalTime local_time_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    ::localtime_r(&now.tv_sec, &parts);
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    // Whole milliseconds of the current second, truncated: 123,999,999 ns gives 123.
    t.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
    return t;
}

std::int64_t unix_time_nanos() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // The largest whole second kept is max / 1e9 - 1 (9,223,372,035), so adding up to 999,999,999
    // ns to its nanoseconds cannot overflow int64; a negative or larger second count yields 0.
    if (now.tv_sec < 0 || now.tv_sec > max / 1'000'000'000 - 1) {
        return 0;
    }
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::uint32_t process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

Result<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked, so each pass writes after what is already
    // filled until all count bytes are there.
    while (filled < count) {
        ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Fall back to OpenSSL's generator, itself seeded by the kernel.
            if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + filled),
                           static_cast<int>(count - filled)) != 1) {
                return fail("the secure random generator failed");
            }
            // RAND_bytes has filled everything still missing, so the loop ends here rather than
            // going back to getrandom.
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

std::string sha256(std::string_view bytes) {
    // EVP_MAX_MD_SIZE fits any digest; EVP_Digest sets length to the real size, 32 bytes for
    // SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256_hex(std::string_view bytes) {
    return hex_lower(sha256(bytes));
}

// Owns the incremental digest context behind the pointer in Sha256; the context is freed when
// State is destroyed with its Sha256.
struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size());
}

// Finalises the context fed by update and returns the 32-byte digest as 64 lowercase hex
// characters.
std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

namespace {

std::string base64_with(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    // Room for the padded form: 5 bytes reserve (5 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes become one 24-bit value, cut below into four 6-bit alphabet indices, most
        // significant first.
        std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    // One or two bytes left over become two or three characters, padded with "==" or "=" when
    // asked: 4 bytes give 6 characters unpadded, 8 padded.
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = at(i) << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (pad) {
            out.append("==");
        }
    } else if (rest == 2) {
        std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        if (pad) {
            out.push_back('=');
        }
    }
    return out;
}

} // namespace

// The URL-safe alphabet uses "-" and "_" in place of "+" and "/", and leaves out padding.
std::string base64url_encode(std::string_view bytes) {
    return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                       false);
}

std::string base64_encode(std::string_view bytes) {
    return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                       true);
}

} // namespace kavrel::platform
