// Downloads of the installation steps (the Node.js archive, the vendors' install scripts): each
// streams into a new private file in the user's own download folder while its SHA-256 is
// computed, so a large body never sits in memory and nothing lands under a predictable name in a
// shared folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "net/http.h"

namespace kavrel::installer {

// The folder of the program's downloads: "kavrel-desktop-downloads" in the user's cache folder,
// created (0700) when missing and restricted to the user; a failure names the folder.
Result<std::filesystem::path> download_dir();

struct DownloadedFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::string sha256_hex; // lower case
};

struct DownloadFailure {
    enum class Kind {
        request,   // no answer: connection, TLS, time limit before the head, a refused redirect
        status,    // an answer outside 200 to 299 (`status`)
        too_large, // the body is longer than allowed
        read,      // the body broke off or stalled
        write,     // the file could not be created or written
    };
    Kind kind = Kind::request;
    int status = 0;
    std::string detail; // the client's or the system's text
};

// The failure in the words of the installation steps, for what is downloaded (`what`, for
// example "Node.js archive"): "{what} download failed: {}", "{what} download returned HTTP {}",
// "{what} is unexpectedly large", "read {what} failed: {}", "write {what} failed: {path}: {}".
std::string download_failure_text(const DownloadFailure& failure, std::string_view what);

// GETs `request.url` into a new file at `path` (created exclusively, 0600; a file left there by
// an earlier run is replaced). The body may be at most `max_bytes` long: a declared or received
// length beyond it stops the transfer. On any failure the file is removed.
std::expected<DownloadedFile, DownloadFailure>
download_to_private_file(const HttpRequest& request, const std::filesystem::path& path,
                         std::uint64_t max_bytes);

} // namespace kavrel::installer
