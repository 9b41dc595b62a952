// kavrel-other-program: another program that changes an agent's file while the app configures
// it, adding one line "# line N" (N = 1, 2, ...) with each change, in one of three ways:
//
//   in-place  reads the file and writes it back with the line added through the same open file,
//             truncating it first (as an editor's save or a shell's `>` rewrites a file)
//   replace   reads it, writes the new text to a file of its own beside it and renames that over
//             it; it checks just before the rename that the file is still the one it read and
//             reads it again if not, as a careful program does
//   append    appends the line
//
//   kavrel-other-program FILE in-place|replace|append [--pause-us N] [--gap-us N] [--steps]
//
// --gap-us holds the file open for writing N microseconds in the middle of each change: in place,
// between the truncation and the write (as `command > file` truncates at once and writes once the
// command has its output); appending, between the opening and the write (as a program that keeps
// its log open). A replacing change has no such moment: its check and rename stay back to back.
//
// It reads one-letter commands on its standard input, each taken between two changes, so the
// file is whole whenever it answers: "p" pauses the changes (answered "paused"), "r" resumes
// them, "s" makes one change (answered "ok"). It starts changing at once, a pause of N
// microseconds after each change, unless --steps makes it wait for "s" (or "r"). When its input
// ends it prints "lines N", the number of lines it added, and exits.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

enum class Mode { in_place, replace, append };

bool read_all(int fd, std::string& text) {
    text.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void hold(std::chrono::microseconds gap) {
    if (gap.count() > 0) {
        std::this_thread::sleep_for(gap);
    }
}

// One change adding `line`, the file held open `gap` in its middle; false when the file could not
// be changed (nothing was added).
bool change(const std::string& file, Mode mode, const std::string& line,
            std::chrono::microseconds gap) {
    if (mode == Mode::append) {
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        hold(gap);
        bool written = write_all(fd, line);
        ::close(fd);
        return written;
    }
    if (mode == Mode::in_place) {
        int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        std::string text;
        bool done = read_all(fd, text) && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
        if (done) {
            hold(gap);
            done = write_all(fd, text + line);
        }
        ::close(fd);
        return done;
    }
    const std::string temporary = file + ".other-program";
    for (;;) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        struct stat read_from {};
        std::string text;
        bool read = ::fstat(fd, &read_from) == 0 && read_all(fd, text);
        ::close(fd);
        if (!read) {
            return false;
        }
        int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            return false;
        }
        bool written = write_all(out, text + line);
        ::close(out);
        struct stat now {};
        if (!written || ::stat(file.c_str(), &now) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        if (now.st_ino != read_from.st_ino || now.st_dev != read_from.st_dev) {
            continue; // replaced since it was read: read the newer one
        }
        return ::rename(temporary.c_str(), file.c_str()) == 0;
    }
}

void answer(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: FILE in-place|replace|append [--pause-us N] [--gap-us N] "
                             "[--steps]\n");
        return 2;
    }
    const std::string file = argv[1];
    const std::string mode_name = argv[2];
    Mode mode = mode_name == "append"    ? Mode::append
                : mode_name == "replace" ? Mode::replace
                                         : Mode::in_place;
    std::chrono::microseconds pause{0};
    std::chrono::microseconds gap{0};
    bool running = true;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pause-us") == 0 && i + 1 < argc) {
            pause = std::chrono::microseconds(std::stoll(argv[++i]));
        } else if (std::strcmp(argv[i], "--gap-us") == 0 && i + 1 < argc) {
            gap = std::chrono::microseconds(std::stoll(argv[++i]));
        } else if (std::strcmp(argv[i], "--steps") == 0) {
            running = false;
        }
    }
    long lines = 0;
    auto next_change = [&] {
        if (change(file, mode, "# line " + std::to_string(lines + 1) + "\n", gap)) {
            ++lines;
        }
    };
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&input, 1, running ? 0 : -1);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            char command = 0;
            ssize_t n = ::read(STDIN_FILENO, &command, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                break;
            }
            if (command == 'p') {
                running = false;
                answer("paused\n");
            } else if (command == 'r') {
                running = true;
            } else if (command == 's') {
                next_change();
                answer("ok\n");
            }
            continue;
        }
        if (running) {
            next_change();
            if (pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            }
        }
    }
    std::printf("lines %ld\n", lines);
    return 0;
}
