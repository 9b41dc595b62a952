// chattr +i on a test's folder, checked by trying to create a file in it.
#include "support/immutable_folder.h"

#include <fstream>

#include "platform/platform.h"
#include "support/time_scale.h"

namespace kavrel::test {
namespace {

// Runs chattr with one flag change; the error text when it did not succeed.
std::string chattr(const std::string& change, const std::filesystem::path& folder) {
    platform::ProcessOptions options;
    options.argv = {"chattr", change, folder.string()};
    options.timeout = scaled(std::chrono::seconds(30));
    auto ran = platform::run_process(options);
    if (!ran) {
        return "chattr cannot be started: " + ran.error();
    }
    if (ran->exit_code != 0) {
        std::string text = ran->stderr_data;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        return "chattr " + change + " failed: " + text;
    }
    return "";
}

} // namespace

ImmutableFolder::ImmutableFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {
    std::filesystem::create_directories(m_folder);
    m_why_not = chattr("+i", m_folder);
    if (!m_why_not.empty()) {
        return;
    }
    m_active = true;
    // The flag must really keep new files out, as it would for the program.
    auto probe = m_folder / ".immutable-probe";
    if (std::ofstream(probe).is_open()) {
        std::filesystem::remove(probe);
        release();
        m_why_not = "the file system ignores the immutable flag";
    }
}

ImmutableFolder::~ImmutableFolder() {
    release();
}

void ImmutableFolder::release() {
    if (m_active) {
        (void)chattr("-i", m_folder);
        m_active = false;
    }
}

} // namespace kavrel::test
