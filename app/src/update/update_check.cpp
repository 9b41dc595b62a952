// The update check: one anonymous request for the manifest, read strictly, compared with the
// program's own version.
#include "update/update_check.h"

#include <algorithm>

#include "lib/utf8.h"
#include "net/http.h"
#include "update/version_manifest.h"
#include "update/versions.h"

namespace kavrel {
namespace {

// The HTTP client's descriptions of a failure, which the messages carry after their own words.
constexpr const char* BUILDER_ERROR = "builder error";
constexpr const char* DECODING_ERROR = "error decoding response body";

} // namespace

void UpdateStatusSlot::store(const UpdateStatus& status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
}

std::optional<UpdateStatus> UpdateStatusSlot::copy() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

UpdateStatusSlot& last_update_status() {
    static UpdateStatusSlot slot;
    return slot;
}

std::vector<std::string> allowed_installer_hosts() {
    return {ascii_lower(DOWNLOAD_HOST), ascii_lower(service_host())};
}

Result<UpdateStatus> update_status(const UpdateSettings& settings) {
    HttpRequest request;
    request.url = settings.origin + "/api/desktop/version";
    request.user_agent = USER_AGENT;
    request.total_timeout = settings.check_timeout;
    request.max_redirects = 0;

    // A failed answer's body is never read: the transfer stops at its head.
    int status = 0;
    std::string body;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) {
        status = head.status;
        return status >= 200 && status <= 299;
    };
    handlers.on_data = [&](std::string_view piece) {
        body.append(piece);
        return true;
    };
    auto end = http_stream(request, handlers);
    if (!end) {
        if (end.error().starts_with("http client failed")) {
            return fail(std::string("update client failed: ") + BUILDER_ERROR);
        }
        return fail("update check failed: error sending request for url (" + request.url + ")");
    }
    if (status < 200 || status > 299) {
        return fail("update check returned HTTP " + std::to_string(status));
    }
    if (end->error) {
        return fail(std::string("invalid update response: ") + DECODING_ERROR);
    }
    auto manifest = read_version_manifest(body);
    if (!manifest) {
        return fail(std::string("invalid update response: ") + DECODING_ERROR);
    }

    // The minimum first: a manifest with two bad versions is reported for the minimum.
    auto against_minimum = compare_versions(APP_VERSION, manifest->min_supported_version);
    if (!against_minimum) {
        return fail(against_minimum.error());
    }
    auto against_latest = compare_versions(APP_VERSION, manifest->latest_version);
    if (!against_latest) {
        return fail(against_latest.error());
    }

    UpdateStatus answer;
    answer.current_version = APP_VERSION;
    answer.latest_version = manifest->latest_version;
    answer.min_supported_version = manifest->min_supported_version;
    answer.update_available = *against_latest == std::strong_ordering::less;
    answer.force_update = *against_minimum == std::strong_ordering::less;
    if (manifest->linux_entry) {
        answer.download_url = manifest->linux_entry->url;
        answer.sha256 = manifest->linux_entry->sha256;
    }
    answer.release_notes = manifest->release_notes;
    settings.status_slot().store(answer);
    return answer;
}

} // namespace kavrel
