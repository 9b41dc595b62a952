// Children that tests act on once they are ready: a fake program notes its process id in a file
// (written under another name and moved into place, so it is never seen half-written) once it
// runs, and the test waits for that note instead of acting on a child that may not run yet.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kavrel::test {

// Shell text that writes the shell's own process id to `file` in one step; put it before the
// `exec` of the program that stands for the child, which then keeps that process id.
std::string note_pid_script(const std::filesystem::path& file);

// The process id noted in `file`, waiting up to `limit` for the note; 0 when none came.
pid_t wait_for_noted_pid(const std::filesystem::path& file, std::chrono::milliseconds limit);

// Starts the program `argv[0]` (a path) with `argv`, `input` and `output` as its standard input
// and output (-1: this process's own), in this process's environment; answers its process id, or
// -1 when it could not be started.
pid_t start_program(std::vector<std::string> argv, int input = -1, int output = -1);

// Whether the process has ended (gone, or a zombie nobody has reaped yet), waiting up to `limit`.
bool process_ends(pid_t pid, std::chrono::milliseconds limit);

} // namespace kavrel::test
