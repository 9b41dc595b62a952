// Streamed downloads into private files.
#include "installer/download.h"

#include <charconv>

#include "backup/safe_files.h"
#include "platform/platform.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

constexpr const char* DOWNLOAD_DIR_NAME = "kavrel-desktop-downloads";

std::string shown(const fs::path& path) {
    return platform::display_path(path);
}

// What the stream handlers decide, kept for the caller.
struct Transfer {
    // This is a reference, so the caller's path must outlive the Transfer, as it does within
    // download_to_private_file.
    const fs::path& path;
    std::uint64_t max_bytes;
    platform::PrivateFile file;
    // Set only once create_new succeeds, so the flush and the clean-up removal happen only for a
    // file this transfer made.
    bool file_created = false;
    platform::Sha256 digest;
    std::uint64_t received = 0;
    std::optional<DownloadFailure> failure;

    // Records why and returns false, so a handler can refuse and keep its reason in one return.
    bool stop(DownloadFailure::Kind kind, std::string detail = {}, int status = 0) {
        failure = DownloadFailure{kind, status, std::move(detail)};
        return false;
    }

    bool on_head(const HttpHead& head) {
        // An answer outside 2xx fails before any file is touched.
        if (head.status < 200 || head.status > 299) {
            return stop(DownloadFailure::Kind::status, {}, head.status);
        }
        if (auto length = head.header("Content-Length")) {
            std::uint64_t announced = 0;
            auto [end, error] =
                std::from_chars(length->data(), length->data() + length->size(), announced);
            // A length too big for 64 bits, or one fully parsed and above max_bytes, fails at
            // once. Example: with max_bytes 1048576, "2000000" fails, while a malformed value such
            // as "12x" is ignored and the limit is then kept by on_data.
            if (error == std::errc::result_out_of_range ||
                (error == std::errc() && end == length->data() + length->size() &&
                 announced > max_bytes)) {
                return stop(DownloadFailure::Kind::too_large);
            }
        }
        (void)platform::remove_file(path);
        auto created = platform::PrivateFile::create_new(path);
        if (!created) {
            return stop(DownloadFailure::Kind::write, shown(path) + ": " + created.error());
        }
        file = std::move(*created);
        file_created = true;
        return true;
    }

    bool on_data(std::string_view piece) {
        // Counted before writing, so the piece that crosses the limit is never written. Example:
        // max_bytes 100, 90 received and a piece of 20 give 110 > 100, which stops with 90 bytes
        // in the file, and that file is then removed.
        received += piece.size();
        if (received > max_bytes) {
            return stop(DownloadFailure::Kind::too_large);
        }
        digest.update(piece);
        if (auto written = file.write_all(piece); !written) {
            return stop(DownloadFailure::Kind::write, shown(path) + ": " + written.error());
        }
        return true;
    }
};

} // namespace

std::string download_failure_text(const DownloadFailure& failure, std::string_view what) {
    std::string name(what);
    switch (failure.kind) {
    case DownloadFailure::Kind::request:
        return name + " download failed: " + failure.detail;
    case DownloadFailure::Kind::status:
        return name + " download returned HTTP " + std::to_string(failure.status);
    case DownloadFailure::Kind::too_large:
        return name + " is unexpectedly large";
    case DownloadFailure::Kind::read:
        return "read " + name + " failed: " + failure.detail;
    case DownloadFailure::Kind::write:
        return "write " + name + " failed: " + failure.detail;
    }
    // Reached only for a value outside the listed kinds.
    return name + " download failed";
}

Result<fs::path> download_dir() {
    auto cache = platform::cache_dir();
    if (!cache) {
        return fail("cannot resolve home directory");
    }
    fs::path dir = *cache / DOWNLOAD_DIR_NAME;
    // Judged before it is made or made private: another account that could change it could swap
    // an archive or a script between its check and its use.
    // The callers put their own step's words before the text.
    KAVREL_TRY(make_folder_for_writing(dir, dir, ""));
    platform::restrict_to_owner(dir);
    return dir;
}

std::expected<DownloadedFile, DownloadFailure> download_to_private_file(const HttpRequest& request,
                                                                        const fs::path& path,
                                                                        std::uint64_t max_bytes) {
    Transfer transfer{path, max_bytes};
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) { return transfer.on_head(head); };
    handlers.on_data = [&](std::string_view piece) { return transfer.on_data(piece); };
    auto end = http_stream(request, handlers);

    // A handler's own reason wins over whatever the stream then reports.
    std::optional<DownloadFailure> failure = transfer.failure;
    if (!failure && !end) {
        failure = DownloadFailure{DownloadFailure::Kind::request, 0, end.error()};
    } else if (!failure && (end->error || !transfer.file_created)) {
        failure = DownloadFailure{DownloadFailure::Kind::read, 0,
                                  end->error.value_or("the answer has no body")};
    }
    if (!failure) {
        // Flushed only when all else succeeded, so a failing flush still fails the download and
        // removes the file.
        if (auto flushed = transfer.file.flush(); !flushed) {
            failure = DownloadFailure{DownloadFailure::Kind::write, 0,
                                      shown(path) + ": " + flushed.error()};
        }
    }
    transfer.file.close();
    if (failure) {
        // Only a file this transfer created is removed.
        if (transfer.file_created) {
            (void)platform::remove_file(path);
        }
        return std::unexpected(std::move(*failure));
    }
    // received equals the bytes written, since every counted piece within the limit was written.
    return DownloadedFile{path, transfer.received, transfer.digest.finish_hex()};
}

} // namespace kavrel::installer
