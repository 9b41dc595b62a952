// Where the gateway keeps request bodies too large to hold in memory, as nginx keeps them in
// temporary files: each in a spool file of its own, private (0600) from its first byte and
// without a name (platform::ScratchFile), so that nothing of one request is open to another
// account or outlives it, in a folder of the program's own that only the user can enter, judged
// before use as every folder the program writes in. The folder is "kavrel-desktop-gateway" in the
// session's runtime folder ($XDG_RUNTIME_DIR: the user's alone, kept in memory and emptied at
// logout, so bodies never reach a disk), else in the cache folder. The handlers take a body from
// here as they need it: the Messages relay streams it to the service from its file, the Gemini
// actions read it whole.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/result.h"
#include "net/http.h"
#include "platform/platform.h"
#include "proxy/gateway_server.h"

namespace kavrel::proxy {

inline constexpr const char* SPOOL_DIR_NAME = "kavrel-desktop-gateway";

// The spool folder: made (0700) where it is missing and judged (backup's rule for a folder written
// in), in the runtime folder when that is there and passes, else in the cache folder. Fails with
// the reason neither will do ("refusing to write {folder}: other users can write to the folder
// {}", "cannot resolve home directory").
Result<std::filesystem::path> spool_folder();

// One server's spool files, in the folder chosen on first use and held open from then on: files
// are made in that very folder, whatever happens to its name. A folder that no longer takes files
// (removed meanwhile) is chosen again. Use it from the server's I/O thread only.
class BodySpool {
public:
    // A new spool file, or why there is none.
    Result<std::shared_ptr<platform::ScratchFile>> create();

private:
    std::optional<platform::FolderHandle> m_folder;
};

// The reply to a body the gateway could not keep ("No space left on device", a folder refused):
// 507 "the gateway could not store the request body: {reason}".
GatewayReply spool_failure_reply(const std::string& reason);

// Gives an upstream request the body: the bytes when it is in memory, else its file, read as the
// request goes out.
void attach_body(RequestBody body, HttpRequest& upstream);

// The whole body as text: moved out of memory, or read from its file (on a worker thread: it may
// be up to the body limit). Fails with "the gateway could not read the request body back: {}".
Result<std::string> whole_body(RequestBody& body);

} // namespace kavrel::proxy
