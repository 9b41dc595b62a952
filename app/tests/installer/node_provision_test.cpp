// Node.js provisioning against a fake distribution site on loopback serving a small archive built
// here: the release choice, the checks on what the site sends, and an earlier install that is
// replaced only by a complete new one.
#include "installer/node_provision.h"

#include <thread>

#include <gtest/gtest.h>

#include "installer/fake_node_site.h"
#include "platform/platform.h"
#include "support/fake_service.h"
#include "support/temp_home.h"

namespace kavrel::installer {
namespace {

namespace fs = std::filesystem;

// The release the INDEX below picks as LTS; `serve` builds every site path and the archive from
// it.
constexpr const char* LTS = "v22.11.0";
// The archive name for Linux on x64, which matches `settings.machine` "x86_64" mapped to "x64".
constexpr const char* ARCHIVE = "node-v22.11.0-linux-x64.tar.xz";

// Newest first, the first two entries are passed over because their lts is false or null, and the
// third because its version is a number. So the first one taken is v22.11.0, as the release-choice
// test checks.
const std::string INDEX = R"([
    {"version": "v23.3.0", "lts": false},
    {"version": "v23.2.0", "lts": null},
    {"version": 22, "lts": true},
    {"version": "v22.11.0", "lts": "Jod"},
    {"version": "v20.18.1", "lts": "Iron"}
])";

void write_fake_node(const fs::path& folder, const std::string& version) {
    test::write_executable(folder / "bin" / "node", "#!/bin/sh\necho " + version + "\n");
    test::write_executable(folder / "bin" / "npm", "#!/bin/sh\necho 10.9.0\n");
}

// A machine without Node.js: PATH holds only tar and xz (and whatever a test adds to the system
// folder); the program's folders under HOME come after them.
struct NodeMachine {
    // Sets HOME and PATH for the test through `set_env`.
    test::TempHome home;
    test::TempDir root;
    // Holds links to the real tar and xz, so PATH finds those two tools and nothing else from the
    // host.
    fs::path tools = root.path() / "a-tools";
    fs::path system = root.path() / "a-system";
    fs::path downloads = root.path() / "downloads";
    // Where the program's own Node.js is expected: HOME is set to z-home, and the tests compare
    // `node_path` against `own/bin/node`.
    fs::path own = root.path() / "z-home" / ".local" / "node";
    test::FakeService site;
    // Points the provisioner at the fake site and the downloads folder for an x86_64 machine;
    // failure cases change single fields of it.
    NodeProvisionSettings settings;

    NodeMachine() {
        fs::create_directories(tools);
        fs::create_directories(system / "bin");
        fs::create_directories(downloads);
        // A tool the host lacks is not linked, so any test that unpacks the archive would then
        // fail in tar or xz.
        for (const char* tool : {"tar", "xz"}) {
            auto found = platform::find_executable(tool);
            if (found) {
                fs::create_symlink(*found, tools / tool);
            }
        }
        home.set_env("HOME", (root.path() / "z-home").string());
        // PATH is replaced outright, so no Node.js from the host can be found.
        home.set_env("PATH", tools.string() + ":" + (system / "bin").string());
        settings.dist_origin = site.origin();
        settings.machine = "x86_64";
        settings.download_dir = downloads;
        settings.allow_http = true;
    }

    // A release archive as the site ships it: one top folder holding bin/node and bin/npm.
    std::string archive_of(const std::string& version) const {
        // The archive also carries lib/node_modules/npm/package.json, which the install test looks
        // for after unpacking.
        return test::fake_node_archive(version, "#!/bin/sh\necho 10.9.0\n");
    }

    // The site with the index, the archive and a checksum list that names it; answers the
    // archive it serves.
    std::string serve(bool upper_case_digest = false) {
        // The archive is built once here and returned, so tests can size limits or digests from
        // the exact bytes the site sends.
        std::string archive = archive_of(LTS);
        std::string digest = platform::sha256_hex(archive);
        // Upper-casing the digest shows that the digest comparison ignores case.
        if (upper_case_digest) {
            for (char& c : digest) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        std::string dist = std::string("/dist/") + LTS + "/";
        site.reply("GET", "/dist/index.json", test::FakeReply::json(200, INDEX));
        site.reply("GET", dist + ARCHIVE,
                   test::FakeReply::text(200, archive, "application/octet-stream"));
        // The checksum list opens with a line for another platform's archive, ending in CRLF,
        // which must be skipped. The matching line follows with the real digest.
        site.reply("GET", dist + "SHASUMS256.txt",
                   test::FakeReply::text(200,
                                         std::string(64, '0') +
                                             "  node-v22.11.0-darwin-x64.tar.xz\r\n" + digest +
                                             "  " + ARCHIVE + "\n",
                                         "text/plain"));
        return archive;
    }

    // Counts requests for the archive alone, so tests can tell a full download from a run that
    // only read the index.
    std::size_t archive_requests() const {
        return site.requests_to(std::string("/dist/") + LTS + "/" + ARCHIVE).size();
    }
    // Every run, whether it succeeds or fails, is expected to leave this empty.
    bool downloads_empty() const { return fs::is_empty(downloads); }
};

TEST(NodeProvision, ReleaseChoiceAndChecksumLines) {
    EXPECT_EQ(lts_release_version(Json::parse(INDEX)), "v22.11.0");
    // An index that is an object rather than an array yields no release.
    EXPECT_EQ(lts_release_version(Json::parse(R"({"version": "v22.0.0", "lts": true})")),
              std::nullopt);
    // Entries that are not objects are skipped, and lts 0 still counts as LTS. "v1" is returned
    // even though it is not release text; that check comes later and fails the run with its own
    // error.
    EXPECT_EQ(lts_release_version(Json::parse(R"([1, [], {"lts": 0, "version": "v1"}])")), "v1");
    EXPECT_EQ(lts_release_version(Json::array()), std::nullopt);

    for (const char* good : {"v22.11.0", "v0.0.0", "v100.2.30"}) {
        EXPECT_TRUE(is_release_version_text(good)) << good;
    }
    // The rejected forms are: no "v", two parts, a path tail, a prerelease tag, an empty part, a
    // trailing blank, empty text and a ten-digit part. "v100.2.30" above shows that three digits
    // pass.
    for (const char* bad : {"22.11.0", "v22.11", "v22.11.0/../x", "v22.11.0-rc.1", "v22..0",
                            "v22.11.0 ", "", "v1234567890.0.0"}) {
        EXPECT_FALSE(is_release_version_text(bad)) << bad;
    }
    EXPECT_EQ(node_architecture("x86_64"), "x64");
    EXPECT_EQ(node_architecture("aarch64"), "arm64");
    EXPECT_EQ(node_architecture("riscv64"), std::nullopt);

    std::string digest(64, 'a');
    // From top to bottom: a plain line; a leading tab, mixed blanks, an extra field and CRLF, all
    // tolerated; a 63-character digest, refused; a "*" binary marker, refused; a ".sig" name that
    // does not match, followed by the real line with a single blank and no newline; and a name in
    // the wrong case, refused.
    const std::pair<std::string, std::optional<std::string>> lists[] = {
        {digest + "  " + ARCHIVE + "\n", digest},
        {"\t" + digest + " \t" + ARCHIVE + " extra\r\n", digest},
        {digest.substr(1) + "  " + ARCHIVE + "\n", std::nullopt},
        {digest + "  *" + ARCHIVE + "\n", std::nullopt},
        {digest + "  " + ARCHIVE + ".sig\n" + std::string(64, 'b') + " " + ARCHIVE,
         std::string(64, 'b')},
        {digest + "  NODE-V22.11.0-LINUX-X64.TAR.XZ\n", std::nullopt},
    };
    for (const auto& [list, expected] : lists) {
        EXPECT_EQ(expected_digest(list, ARCHIVE), expected) << list;
    }
}

TEST(NodeProvision, InstallsTheLtsReleaseWhenNodeIsMissingOrOld) {
    NodeMachine m;
    // An old Node.js earlier on PATH is not enough, and does not hide the new one afterwards.
    write_fake_node(m.system, "v18.19.0");
    // An upper-case digest and a body of exactly the limit are accepted.
    std::string archive = m.serve(/*upper_case_digest=*/true);
    // The limit is exactly the archive size; the failure cases lower it by one byte to hit the
    // refusal.
    m.settings.max_archive_bytes = archive.size();

    auto node = ensure_node(m.settings);
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(node->node_path, m.own / "bin" / "node");
    EXPECT_EQ(node->npm_path, m.own / "bin" / "npm");
    EXPECT_EQ(node->node_version, "22.11.0");
    EXPECT_TRUE(fs::exists(m.own / "lib" / "node_modules" / "npm" / "package.json"));
    EXPECT_TRUE(m.downloads_empty()) << "the archive is not kept";
    // Only the node folder may remain under .local, so no staging folder or renamed old install is
    // left behind.
    for (const auto& entry : fs::directory_iterator(m.own.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "node") << "nothing of the run is left beside it";
    }
    auto requests = m.site.requests();
    // The three requests are the index, the archive and the checksum list, in that order. The
    // archive request (index 1) is counted elsewhere.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/dist/index.json");
    EXPECT_EQ(requests[2].path, "/dist/v22.11.0/SHASUMS256.txt");
    EXPECT_EQ(requests[0].header("User-Agent"), "Kavrel-Desktop/0.2.6");

    // Now that it is there, the next run answers at once.
    m.site.clear_requests();
    // The old v18 on PATH comes first, yet this run finds the new own install and makes no
    // request.
    ASSERT_TRUE(ensure_node(m.settings));
    EXPECT_TRUE(m.site.requests().empty());
}

// tar is handed the xz that was judged, by its path: one whose folder's name holds blanks, quotes,
// "$" and other characters tar would read otherwise (it splits the value into words and expands
// variables) is the one that runs. The real tar and xz.
TEST(NodeProvision, TarRunsTheJudgedXzWhereverItLies) {
    NodeMachine m;
    m.serve();
    const fs::path odd = m.root.path() / "tools $HOME 'x' \"y\" \\z *é";
    // The real xz is looked up in the system folders, because PATH holds only the test's tools.
    auto xz = platform::find_in_path("xz", "/usr/bin:/bin");
    ASSERT_TRUE(xz);
    // The wrapper appends "ran" to a marker file and then execs the real xz with all its
    // arguments, so the marker shows which xz tar used.
    test::write_executable(odd / "xz", "#!/bin/sh\necho ran >> '" +
                                           (m.root.path() / "odd-xz-ran").native() + "'\nexec " +
                                           xz->native() + " \"$@\"\n");
    // With the linked xz gone, the first xz on PATH is the one in the odd folder.
    fs::remove(m.tools / "xz");
    m.home.set_env("PATH",
                   m.tools.native() + ":" + odd.native() + ":" + (m.system / "bin").native());
    // Nothing but the program's own options decides what tar does.
    m.home.set_env("TAR_OPTIONS", "--no-such-option");
    auto node = ensure_node(m.settings);
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(node->node_version, "22.11.0");
    // Exactly one line means the wrapper ran once.
    EXPECT_EQ(test::read_file(m.root.path() / "odd-xz-ran"), "ran\n");
}

TEST(NodeProvision, AnOlderOwnInstallIsReplacedWhole) {
    NodeMachine m;
    // An earlier own install with an extra file. If the new release were merged over the old one
    // instead of replacing it, that file would survive.
    write_fake_node(m.own, "v18.20.0");
    test::write_file(m.own / "old-file", "from the old release");
    m.serve();
    auto node = ensure_node(m.settings);
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(node->node_version, "22.11.0");
    EXPECT_FALSE(fs::exists(m.own / "old-file"));
}

TEST(NodeProvision, UsableNodeOnPathNeedsNoDownload) {
    NodeMachine m;
    // v22.1.0 on PATH is usable as is, so the site is never asked.
    write_fake_node(m.system, "v22.1.0");
    auto node = ensure_node(m.settings);
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(node->node_path, m.system / "bin" / "node");
    EXPECT_TRUE(m.site.requests().empty());
}

struct FailureCase {
    const char* name;
    // Runs after `serve`. Where it registers a reply for a path `serve` already set, that reply is
    // meant to take the place of the earlier one.
    std::function<void(NodeMachine&, const std::string& archive)> arrange;
    // The whole text, or its beginning when it ends with "*"; "{root}" stands for the machine's
    // folder, "{downloads}" for its download folder.
    std::string error;
};

TEST(NodeProvision, FailuresLeaveTheEarlierInstallAsItWas) {
    const std::string dist = std::string("/dist/") + LTS + "/";
    const FailureCase cases[] = {
        {"index is an object",
         [](NodeMachine& m, const std::string&) {
             // An object where an array is expected gives no LTS entry.
             m.site.reply("GET", "/dist/index.json",
                          test::FakeReply::json(200, R"({"version": "v22.11.0", "lts": "Jod"})"));
         },
         "could not find a Node.js LTS release"},
        {"index is no JSON",
         [](NodeMachine& m, const std::string&) {
             m.site.reply("GET", "/dist/index.json", test::FakeReply::text(404, "<html>gone"));
         },
         "invalid Node.js release response: *"},
        {"version text that is no release version",
         [](NodeMachine& m, const std::string&) {
             // The version carries path parts and is refused before it is used to build a URL.
             m.site.reply("GET", "/dist/index.json",
                          test::FakeReply::json(200, R"([{"version": "v22/../../x", "lts": 1}])"));
         },
         "invalid Node.js release response: the LTS release's version is not of the form v1.2.3"},
        {"archive missing",
         [dist](NodeMachine& m, const std::string&) {
             m.site.reply("GET", dist + ARCHIVE, test::FakeReply::text(404, "not here"));
         },
         "Node.js archive download returned HTTP 404"},
        {"archive one byte over the limit",
         [](NodeMachine& m, const std::string& archive) {
             // One byte below the archive size, where the install test accepts a limit equal to
             // it.
             m.settings.max_archive_bytes = archive.size() - 1;
         },
         "Node.js archive is unexpectedly large"},
        {"digest one character short",
         [dist](NodeMachine& m, const std::string& archive) {
             // A 63-character digest is not taken as one, so the archive counts as unlisted.
             m.site.reply("GET", dist + "SHASUMS256.txt",
                          test::FakeReply::text(200, platform::sha256_hex(archive).substr(1) +
                                                         "  " + ARCHIVE));
         },
         "Node.js checksum is missing"},
        {"file name marked binary",
         [dist](NodeMachine& m, const std::string& archive) {
             // A single blank followed by "*" is the binary marker, which is not accepted.
             m.site.reply("GET", dist + "SHASUMS256.txt",
                          test::FakeReply::text(200, platform::sha256_hex(archive) + " *" +
                                                         std::string(ARCHIVE)));
         },
         "Node.js checksum is missing"},
        {"wrong digest",
         [dist](NodeMachine& m, const std::string&) {
             m.site.reply("GET", dist + "SHASUMS256.txt",
                          test::FakeReply::text(200, platform::sha256_hex("other bytes") + "  " +
                                                         std::string(ARCHIVE)));
         },
         "Node.js archive SHA-256 does not match"},
        {"archive that tar cannot read",
         [dist](NodeMachine& m, const std::string&) {
             // The digest matches the junk bytes, so the checksum passes and failure comes from
             // tar. Only the start of the error, a line break, is checked.
             std::string junk = "not an archive";
             m.site.reply("GET", dist + ARCHIVE, test::FakeReply::text(200, junk));
             m.site.reply("GET", dist + "SHASUMS256.txt",
                          test::FakeReply::text(200, platform::sha256_hex(junk) + "  " +
                                                         std::string(ARCHIVE)));
         },
         "\n*"},
        // Folders another account could change: the archive could be swapped before tar reads
        // it, or what was unpacked and probed before it is moved into place.
        {"download folder in a cache folder others can write to",
         [](NodeMachine& m, const std::string&) {
             const fs::path shared = m.root.path() / "shared-cache";
             fs::create_directories(shared);
             // `perms::all` lets every account write to the shared cache folder.
             fs::permissions(shared, fs::perms::all);
             m.home.set_env("XDG_CACHE_HOME", shared.string());
             // Clearing `download_dir` makes the default folder under XDG_CACHE_HOME apply.
             m.settings.download_dir.reset();
         },
         "create download folder failed: refusing to write {root}/shared-cache/"
         "kavrel-desktop-downloads: other users can write to the folder {root}/shared-cache"},
        {"Node.js folder in a folder others can write to",
         [](NodeMachine& m, const std::string&) {
             // The refusal comes when the earlier own install's node is about to be run: the
             // folder above it is writable by others.
             fs::permissions(m.own.parent_path(), fs::perms::others_write, fs::perm_options::add);
         },
         "refusing to run {root}/z-home/.local/node/bin/node: other users can write to the "
         "folder {root}/z-home/.local"},
        {"disk full while unpacking: tar reports every file it could not write",
         [](NodeMachine& m, const std::string&) {
             // Forty per-file "No space left on device" lines, which the expected error folds into
             // a single message.
             std::string lines;
             for (int i = 0; i < 40; ++i) {
                 lines += "echo 'tar: node-v22.11.0-linux-x64/lib/node_modules/npm/file" +
                          std::to_string(i) + ".js: Cannot write: No space left on device' >&2\n";
             }
             fs::remove(m.tools / "tar");
             test::write_executable(m.tools / "tar",
                                    "#!/bin/sh\n" + lines +
                                        "echo 'tar: Exiting with failure status due to previous "
                                        "errors' >&2\nexit 2\n");
         },
         "Node.js was not installed: the disk is full (tar: no space left on device). Free some "
         "space, then install it again."},
        {"tar writable by everyone",
         [](NodeMachine& m, const std::string&) {
             // The symlink is replaced by a script that execs the real tar, so the permission
             // change below hits the script and not the host's tar.
             const fs::path tar = m.tools / "tar";
             const fs::path real = fs::read_symlink(tar);
             fs::remove(tar);
             test::write_executable(tar, "#!/bin/sh\nexec '" + real.string() + "' \"$@\"\n");
             fs::permissions(tar, fs::perms::others_write, fs::perm_options::add);
         },
         "refusing to run {root}/a-tools/tar: other users can write to the file "
         "{root}/a-tools/tar"},
        // Every failure on a folder or file names it.
        {"download folder that cannot be made",
         [](NodeMachine& m, const std::string&) {
             // XDG_CACHE_HOME is a file, so creating the folder under it fails with "Not a
             // directory".
             test::write_file(m.root.path() / "cache-file", "a file, not a folder");
             m.home.set_env("XDG_CACHE_HOME", (m.root.path() / "cache-file").string());
             m.settings.download_dir.reset();
         },
         "create download folder failed: {root}/cache-file/kavrel-desktop-downloads: Not a "
         "directory"},
        {"archive that cannot be created",
         [](NodeMachine& m, const std::string&) {
             m.settings.download_dir = m.root.path() / "blocked-downloads";
             // A folder at the archive's own path makes creating the archive file fail.
             // `downloads` itself stays untouched and empty.
             fs::create_directories(*m.settings.download_dir / ARCHIVE / "in-the-way");
         },
         "write Node.js archive failed: {downloads}/" + std::string(ARCHIVE) + ": File exists"},
        {"processor without a release",
         [](NodeMachine& m, const std::string&) { m.settings.machine = "riscv64"; },
         "Node.js is not offered for this processor: riscv64"},
    };
    for (const auto& c : cases) {
        // A fresh machine for each case, with an older own install and a marker file that must
        // survive the failure.
        NodeMachine m;
        write_fake_node(m.own, "v18.20.0");
        test::write_file(m.own / "old-file", "kept");
        std::string archive = m.serve();
        c.arrange(m, archive);
        auto node = ensure_node(m.settings);
        ASSERT_FALSE(node) << c.name;
        std::string error = c.error;
        // Each search starts again from the front, which is fine because the root path cannot
        // contain "{root}".
        for (auto at = error.find("{root}"); at != std::string::npos; at = error.find("{root}")) {
            error.replace(at, 6, m.root.path().string());
        }
        // Only one "{downloads}" is replaced, and only when a download folder is set.
        if (auto at = error.find("{downloads}");
            at != std::string::npos && m.settings.download_dir) {
            error.replace(at, 11, m.settings.download_dir->string());
        }
        if (error.ends_with('*')) {
            EXPECT_TRUE(node.error().starts_with(error.substr(0, error.size() - 1)))
                << c.name << ": " << node.error();
        } else {
            EXPECT_EQ(node.error(), error) << c.name;
        }
        // Whatever failed, the old install, the empty downloads folder and the bare .local folder
        // must all be as they were.
        EXPECT_EQ(test::read_file(m.own / "old-file"), "kept") << c.name;
        EXPECT_TRUE(m.downloads_empty()) << c.name;
        for (const auto& entry : fs::directory_iterator(m.own.parent_path())) {
            EXPECT_EQ(entry.path().filename(), "node") << c.name;
        }
    }
}

TEST(NodeProvision, ANodeThatThePackageAccepts) {
    NodeMachine m;
    // Both candidates fall below the package's range: v20.20.2 on PATH and v18.20.0 in `own`.
    write_fake_node(m.system, "v20.20.2");
    write_fake_node(m.own, "v18.20.0");
    m.serve();
    const NodeNeed pi{"Pi", ">=22.10.0"};

    // Good enough for the program, too old for the package: the LTS release goes in beside it.
    auto node = ensure_node(m.settings, pi);
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(node->node_path, m.own / "bin" / "node");
    EXPECT_EQ(node->node_version, "22.11.0");
    EXPECT_EQ(m.archive_requests(), 1u);
    // Once there it is used at once, also when nothing particular is asked for.
    m.site.clear_requests();
    EXPECT_EQ(ensure_node(m.settings, pi)->node_path, m.own / "bin" / "node");
    // Even with no range given, the own v22.11.0 is returned here ahead of the v20.20.2 on PATH.
    EXPECT_EQ(ensure_node(m.settings)->node_path, m.own / "bin" / "node");
    EXPECT_TRUE(m.site.requests().empty());

    // What the LTS release cannot satisfy is said before anything is downloaded.
    auto newer = ensure_node(m.settings, NodeNeed{"OpenClaw", ">=24.16.0"});
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error(), "OpenClaw needs Node.js >=24.16.0, and the current Node.js LTS "
                             "release (v22.11.0) does not satisfy it");
    EXPECT_EQ(m.archive_requests(), 0u);

    // A newer Node.js on PATH that the range refuses: the own one, already the LTS release, is
    // used without a new download.
    write_fake_node(m.system, "v23.3.0");
    m.site.clear_requests();
    // The v23.3.0 on PATH falls outside "<23", and the own v22.11.0 meets the range.
    auto bounded = ensure_node(m.settings, NodeNeed{"Old", ">=20 <23"});
    ASSERT_TRUE(bounded) << bounded.error();
    EXPECT_EQ(bounded->node_path, m.own / "bin" / "node");
    EXPECT_EQ(m.archive_requests(), 0u);
    // A range the Node.js on PATH satisfies needs nothing.
    EXPECT_EQ(ensure_node(m.settings, NodeNeed{"Any", ">=23"})->node_path,
              m.system / "bin" / "node");
}

TEST(NodeProvision, TwoRunsAtOnceDownloadOnce) {
    NodeMachine m;
    m.serve();
    // Both results start as errors, so a thread that never assigns its result fails the check
    // below.
    Result<NodeProbe> first = fail("not run"), second = fail("not run");
    std::thread a([&] { first = ensure_node(m.settings); });
    std::thread b([&] { second = ensure_node(m.settings); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    // Both runs succeed with a single archive download, so the two runs must not each download and
    // unpack on their own.
    EXPECT_EQ(m.archive_requests(), 1u);
}

} // namespace
} // namespace kavrel::installer
