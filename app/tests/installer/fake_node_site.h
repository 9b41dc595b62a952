// A Node.js release for the fake distribution site: a .tar.xz laid out as the official Linux
// archive (one top folder holding bin/node, bin/npm and npm's package), built on the spot with a
// node that prints the release's version and the npm script a test gives, or a real one.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fake_service.h"
#include "support/temp_home.h"

namespace kavrel::test {

inline std::string fake_node_archive(const std::string& version, const std::string& npm_script) {
    TempDir work;
    const std::string top = "node-" + version + "-linux-x64";
    const std::filesystem::path bin = work.path() / top / "bin";
    write_executable(bin / "node", "#!/bin/sh\necho " + version + "\n");
    write_executable(bin / "npm", npm_script);
    write_file(work.path() / top / "lib" / "node_modules" / "npm" / "package.json", "{}");
    auto file = work.path() / "archive.tar.xz";
    auto made = platform::run_process(
        {.argv = {"tar", "-cJf", file.string(), "-C", work.path().string(), top},
         .env_overrides = {{"XZ_OPT", "-0"}}});
    EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_data : made.error());
    return read_file(file);
}

// The site publishes `version` as its current LTS release, with the archive for one processor
// and a checksum list.
inline void serve_node_release(FakeService& site, const std::string& version,
                               const std::string& archive,
                               const std::string& architecture = "x64") {
    const std::string name = "node-" + version + "-linux-" + architecture + ".tar.xz";
    const std::string dist = "/dist/" + version + "/";
    site.reply("GET", "/dist/index.json",
               FakeReply::json(200, R"([{"version": "v99.0.0", "lts": false}, {"version": ")" +
                                        version + R"(", "lts": "Krypton"}])"));
    site.reply("GET", dist + name, FakeReply::text(200, archive, "application/octet-stream"));
    site.reply("GET", dist + "SHASUMS256.txt",
               FakeReply::text(200, platform::sha256_hex(archive) + "  " + name + "\n"));
}

} // namespace kavrel::test
