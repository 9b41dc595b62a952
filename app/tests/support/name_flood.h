// A folder flooded with names: more made and removed at once than the system queues for a watch
// of the folder (fs.inotify.max_queued_events), so that such a watch loses track, as beside a
// program that makes thousands of files there.
#pragma once

#include <filesystem>

namespace kavrel::test {

void flood_names(const std::filesystem::path& folder);

} // namespace kavrel::test
