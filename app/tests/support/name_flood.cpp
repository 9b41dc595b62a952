// Names made and removed in a folder until a watch of it has lost track.
#include "support/name_flood.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kavrel::test {

void flood_names(const std::filesystem::path& folder) {
    int queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    // Each name is two events: its making and its removal.
    for (int n = 0; n <= queued / 2; ++n) {
        const std::filesystem::path name = folder / ("flood-" + std::to_string(n));
        ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ::unlink(name.c_str());
    }
}

} // namespace kavrel::test
