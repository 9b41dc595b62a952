// The gateway's spool of request bodies: the folder, its files, and how the handlers take a body.
#include "proxy/body_spool.h"

#include <utility>

#include "backup/safe_files.h"
#include "proxy/error_reply.h"

namespace kavrel::proxy {
namespace {

// Makes and judges the folder `dir`, then makes it the user's alone.
Result<std::filesystem::path> judged(const std::filesystem::path& dir) {
    KAVREL_TRY(make_folder_for_writing(dir, dir, ""));
    platform::restrict_to_owner(dir);
    return dir;
}

} // namespace

std::uint64_t RequestBody::size() const {
    return spooled ? spooled->size() : bytes.size();
}

Result<std::filesystem::path> spool_folder() {
    if (auto runtime = platform::runtime_dir()) {
        // The runtime folder is the system's to make: only one that is there is used.
        auto there = platform::metadata(*runtime, true);
        if (there && there->type == platform::FileType::directory) {
            if (auto dir = judged(*runtime / SPOOL_DIR_NAME)) {
                return dir;
            }
        }
    }
    auto cache = platform::cache_dir();
    if (!cache) {
        return fail("cannot resolve home directory");
    }
    return judged(*cache / SPOOL_DIR_NAME);
}

Result<std::shared_ptr<platform::ScratchFile>> BodySpool::create() {
    // A held folder that takes no more files (removed meanwhile) is chosen anew, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_folder) {
            auto dir = spool_folder();
            if (!dir) {
                return fail(dir.error());
            }
            auto handle = platform::FolderHandle::open(*dir);
            if (!handle) {
                return fail(handle.error());
            }
            m_folder = std::move(*handle);
        }
        auto file = platform::ScratchFile::create(*m_folder);
        if (file) {
            return std::make_shared<platform::ScratchFile>(std::move(*file));
        }
        m_folder.reset();
        if (attempt == 1) {
            return fail(file.error());
        }
    }
    return fail("no spool folder");
}

GatewayReply spool_failure_reply(const std::string& reason) {
    return gateway_error_response(507, "the gateway could not store the request body: " + reason);
}

void attach_body(RequestBody body, HttpRequest& upstream) {
    if (!body.spooled) {
        upstream.body = std::move(body.bytes);
        return;
    }
    auto file = std::move(body.spooled);
    const std::uint64_t size = file->size();
    upstream.body_source = HttpBodySource{
        .size = size, .read = [file = std::move(file)](std::uint64_t offset, std::span<char> into) {
            return file->read_at(offset, into);
        }};
}

Result<std::string> whole_body(RequestBody& body) {
    if (!body.spooled) {
        return std::move(body.bytes);
    }
    auto text = body.spooled->read_all(GATEWAY_BODY_LIMIT);
    // Its file goes as soon as the text is in memory.
    body.spooled.reset();
    if (!text) {
        return fail("the gateway could not read the request body back: " + text.error());
    }
    return text;
}

} // namespace kavrel::proxy
