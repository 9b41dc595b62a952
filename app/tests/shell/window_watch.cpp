// Watches a program's window come up on an X display and reports when its content was drawn:
// the start-up measurement of the real window (scripts/test.d/64-window-startup.sh).
//
//   kavrel-window-watch [options] -- program [arguments...]
//
// The program is started in a process group of its own. Times are milliseconds since it was
// started: when a top-level window with the title appeared and was mapped, when the window first
// held more than one flat colour (something was drawn), and when it first looked as it does once
// it has settled (no change for --settle ms; colours within one level in 255 on average count as
// the same look, so a fading scroll bar or a background gradient stretched by a longer page
// leaves a view as it was): for a screen that stays up, the moment it was fully drawn. A --region
// names a part of the window (x,y,width,height) whose own first settled look is reported too,
// e.g. a navigation column that appears before the rest of a view has loaded. The CPU time of the
// program and its helper processes up to the settled frame, and the memory of each process once
// settled (resident, proportional and anonymous set size from /proc, and the whole tree's memory
// with each physical page counted once) are printed too. The program is stopped at the end.
//
// Output, one "name value" line each (times in ms, memory in KiB):
//   mapped_ms, drawn_ms, settled_ms, region_ms (with --region), cpu_ms, frames,
//   process <pid> <name> <cpu_ms> <rss_kib> <pss_kib> <anonymous_kib>,
//   memory_total <rss_kib> <pss_kib> <anonymous_kib> <unique_kib>
// "--memory PID" prints only the process and memory lines of a running process tree.
// Exit code 0 when the window settled, 1 on a usage or display error, 2 when the window did not
// appear or settle in time (what was seen is still printed).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Options {
    pid_t memory_of = 0; // --memory PID: only print the memory of that process tree
    std::string title = "Kavrelon Desktop";
    int settle_ms = 1500;
    int timeout_ms = 30000;
    std::optional<Region> region;
    std::string frame_file; // the settled frame, as a binary PPM
    std::vector<char*> command;
};

struct Frame {
    double at_ms = 0;
    std::uint64_t hash = 0;
    double cpu_ms = 0;
    std::vector<unsigned char> sample; // every other pixel of every other row, RGB
    std::vector<unsigned char> region; // the --region's pixels, RGB
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "kavrel-window-watch: %s\nusage: kavrel-window-watch [--title T] [--settle MS] "
                 "[--timeout MS] [--region X,Y,W,H] [--frame FILE.ppm] -- program "
                 "[args...]\n       kavrel-window-watch --memory PID\n",
                 why.c_str());
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options options;
    int i = 1;
    auto value = [&](const char* name) -> std::string {
        if (i + 1 >= argc) {
            usage(std::string(name) + " needs a value");
        }
        return argv[++i];
    };
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--title") {
            options.title = value("--title");
        } else if (arg == "--settle") {
            options.settle_ms = std::atoi(value("--settle").c_str());
        } else if (arg == "--timeout") {
            options.timeout_ms = std::atoi(value("--timeout").c_str());
        } else if (arg == "--region") {
            Region region;
            if (std::sscanf(value("--region").c_str(), "%d,%d,%d,%d", &region.x, &region.y,
                            &region.width, &region.height) != 4 ||
                region.width <= 0 || region.height <= 0) {
                usage("--region takes X,Y,WIDTH,HEIGHT");
            }
            options.region = region;
        } else if (arg == "--memory") {
            options.memory_of = static_cast<pid_t>(std::atol(value("--memory").c_str()));
        } else if (arg == "--frame") {
            options.frame_file = value("--frame");
        } else {
            usage("unknown option " + std::string(arg));
        }
    }
    for (; i < argc; ++i) {
        options.command.push_back(argv[i]);
    }
    if (options.command.empty() && options.memory_of == 0) {
        usage("no program given");
    }
    options.command.push_back(nullptr);
    return options;
}

// ---------------------------------------------------------------------------------------------
// The program's processes: the program and every process below it.

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProcStat {
    pid_t parent = 0;
    std::string name;
    double cpu_ms = 0;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
    std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
        return std::nullopt;
    }
    ProcStat stat;
    stat.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    std::string field;
    while (rest >> field) {
        fields.push_back(field);
    }
    // After the name: state(0) ppid(1) ... utime(11) stime(12).
    if (fields.size() < 13) {
        return std::nullopt;
    }
    stat.parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
    double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    stat.cpu_ms = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return stat;
}

std::map<pid_t, ProcStat> process_tree(pid_t root) {
    std::map<pid_t, ProcStat> all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        if (std::optional<ProcStat> stat = proc_stat(pid)) {
            all[pid] = *stat;
        }
    }
    std::map<pid_t, ProcStat> tree;
    std::set<pid_t> members{root};
    bool grown = true;
    while (grown) {
        grown = false;
        for (const auto& [pid, stat] : all) {
            if (!members.contains(pid) && members.contains(stat.parent)) {
                members.insert(pid);
                grown = true;
            }
        }
    }
    for (pid_t pid : members) {
        if (auto it = all.find(pid); it != all.end()) {
            tree[pid] = it->second;
        }
    }
    return tree;
}

double tree_cpu_ms(pid_t root) {
    double total = 0;
    for (const auto& [pid, stat] : process_tree(root)) {
        total += stat.cpu_ms;
    }
    return total;
}

struct Memory {
    long rss_kib = 0;
    long pss_kib = 0;
    long anonymous_kib = 0;
};

// Resident, proportional and anonymous set size.
Memory memory_of(pid_t pid) {
    std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    Memory memory;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("Rss:")) {
            memory.rss_kib = std::atol(line.c_str() + 4);
        } else if (line.starts_with("Pss:")) {
            memory.pss_kib = std::atol(line.c_str() + 4);
        } else if (line.starts_with("Anonymous:")) {
            memory.anonymous_kib = std::atol(line.c_str() + 10);
        }
    }
    return memory;
}

// Adds the physical pages that `pid` has resident to `pages` (from /proc/<pid>/pagemap, which
// names them only to a privileged reader). Answers false when the page numbers are hidden.
bool add_resident_pages(pid_t pid, std::unordered_set<std::uint64_t>& pages) {
    std::string dir = "/proc/" + std::to_string(pid);
    std::istringstream maps(read_text(dir + "/maps"));
    int fd = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const long page_size = sysconf(_SC_PAGESIZE);
    bool named = false;
    std::string line;
    std::vector<std::uint64_t> entries;
    while (std::getline(maps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2 || end <= start) {
            continue;
        }
        std::size_t count = (end - start) / static_cast<unsigned long>(page_size);
        entries.assign(count, 0);
        off_t offset = static_cast<off_t>(start / static_cast<unsigned long>(page_size) * 8);
        ssize_t got = pread(fd, entries.data(), count * 8, offset);
        for (ssize_t i = 0; i < got / 8; ++i) {
            std::uint64_t entry = entries[static_cast<std::size_t>(i)];
            std::uint64_t frame = entry & ((1ULL << 55) - 1);
            if ((entry >> 63) != 0 && frame != 0) {
                pages.insert(frame);
                named = true;
            }
        }
    }
    close(fd);
    return named;
}

// Prints the memory of every process of the tree and the totals: the sums of the resident,
// proportional and anonymous sizes, and the memory the tree occupies with each physical page
// counted once ("unique"; 0 when the page numbers cannot be read).
void print_memory(pid_t root) {
    long rss = 0;
    long pss = 0;
    long anonymous = 0;
    std::unordered_set<std::uint64_t> pages;
    bool named = true;
    for (const auto& [member, stat] : process_tree(root)) {
        Memory memory = memory_of(member);
        rss += memory.rss_kib;
        pss += memory.pss_kib;
        anonymous += memory.anonymous_kib;
        named = add_resident_pages(member, pages) && named;
        std::printf("process %d %s %.0f %ld %ld %ld\n", member, stat.name.c_str(), stat.cpu_ms,
                    memory.rss_kib, memory.pss_kib, memory.anonymous_kib);
    }
    long unique = named ? static_cast<long>(pages.size() * sysconf(_SC_PAGESIZE) / 1024) : 0;
    std::printf("memory_total %ld %ld %ld %ld\n", rss, pss, anonymous, unique);
}

// ---------------------------------------------------------------------------------------------
// The window.

std::optional<std::string> window_title(Display* display, Window window) {
    static Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    static Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        std::string title(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        std::string title = name;
        XFree(name);
        return title;
    }
    return std::nullopt;
}

// A mapped top-level window (a child of the root, or one level below it under a window manager)
// with the title.
Window find_window(Display* display, const std::string& title) {
    Window root = DefaultRootWindow(display);
    Window unused = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &unused, &unused, &children, &count)) {
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        std::vector<Window> candidates{children[i]};
        Window* inner = nullptr;
        unsigned inner_count = 0;
        if (XQueryTree(display, children[i], &unused, &unused, &inner, &inner_count)) {
            candidates.insert(candidates.end(), inner, inner + inner_count);
            if (inner != nullptr) {
                XFree(inner);
            }
        }
        for (Window candidate : candidates) {
            XWindowAttributes attributes;
            if (window_title(display, candidate) == title &&
                XGetWindowAttributes(display, candidate, &attributes) &&
                attributes.map_state == IsViewable) {
                found = candidate;
                break;
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::uint64_t fnv1a(const unsigned char* data, std::size_t size, std::uint64_t hash) {
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 0x100000001b3ULL;
    }
    return hash;
}

constexpr std::uint64_t FNV_BASIS = 0xcbf29ce484222325ULL;

struct Grab {
    bool ok = false;
    bool flat = true; // one colour everywhere: nothing drawn yet
    std::uint64_t hash = FNV_BASIS;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> sample;
    std::vector<unsigned char> region;
    std::vector<unsigned char> rgb; // every pixel, kept only when asked for
};

int x_error_handler(Display*, XErrorEvent*) {
    return 0; // a window that went away mid-grab is reported as a failed grab
}

void push_rgb(std::vector<unsigned char>& out, std::uint32_t pixel) {
    out.push_back(static_cast<unsigned char>(pixel >> 16));
    out.push_back(static_cast<unsigned char>(pixel >> 8));
    out.push_back(static_cast<unsigned char>(pixel));
}

Grab grab(Display* display, Window window, const std::optional<Region>& region, bool keep_rgb) {
    Grab result;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        return result;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return result;
    }
    if (image->bits_per_pixel != 32) {
        XDestroyImage(image);
        return result;
    }
    result.ok = true;
    result.width = image->width;
    result.height = image->height;
    const auto pixel_at = [&](int x, int y) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel,
                    image->data + static_cast<std::size_t>(y) * image->bytes_per_line +
                        static_cast<std::size_t>(x) * 4,
                    4);
        return pixel & 0xffffffU;
    };
    const std::uint32_t first = pixel_at(0, 0);
    for (int y = 0; y < image->height; ++y) {
        bool in_rows = region && y >= region->y && y < region->y + region->height;
        for (int x = 0; x < image->width; ++x) {
            std::uint32_t pixel = pixel_at(x, y);
            result.flat = result.flat && pixel == first;
            result.hash = fnv1a(reinterpret_cast<const unsigned char*>(&pixel), 3, result.hash);
            if (x % 2 == 0 && y % 2 == 0) {
                push_rgb(result.sample, pixel);
            }
            if (in_rows && x >= region->x && x < region->x + region->width) {
                push_rgb(result.region, pixel);
            }
            if (keep_rgb) {
                push_rgb(result.rgb, pixel);
            }
        }
    }
    XDestroyImage(image);
    return result;
}

// Two looks count as the same when their colours differ by less than one level in 255 on
// average: a change of the page's background gradient when the page grows, or the fading
// overlay scroll bar, leaves a view as it is.
bool looks_alike(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size() || a.empty()) {
        return a.size() == b.size();
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        total += static_cast<std::uint64_t>(std::abs(int(a[i]) - int(b[i])));
    }
    return total < a.size();
}

// The first frame from which on every frame looks like the last one.
const Frame& first_of_final_look(const std::vector<Frame>& frames,
                                 std::vector<unsigned char> Frame::*part) {
    const Frame& last = frames.back();
    const Frame* first = &last;
    for (auto it = frames.rbegin(); it != frames.rend() && looks_alike((*it).*part, last.*part);
         ++it) {
        first = &*it;
    }
    return *first;
}

void write_ppm(const std::string& file, const Grab& frame) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << frame.width << " " << frame.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(frame.rgb.data()),
              static_cast<std::streamsize>(frame.rgb.size()));
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (options.memory_of != 0) {
        print_memory(options.memory_of);
        return 0;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "kavrel-window-watch: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(x_error_handler);
    int damage_event = 0;
    int damage_error = 0;
    bool damage = XDamageQueryExtension(display, &damage_event, &damage_error);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, options.command[0], nullptr, &attributes, options.command.data(),
                     environ) != 0) {
        std::fprintf(stderr, "kavrel-window-watch: cannot start %s\n", options.command[0]);
        return 1;
    }
    auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    auto ended = [&] { return waitpid(pid, nullptr, WNOHANG) == pid; };

    // The window: polled for, since it is not ours to be told about.
    Window window = 0;
    while (window == 0 && elapsed() < options.timeout_ms) {
        window = find_window(display, options.title);
        if (window == 0) {
            if (ended()) {
                std::fprintf(stderr, "kavrel-window-watch: the program ended early\n");
                return 2;
            }
            usleep(2000);
        }
    }
    if (window == 0) {
        std::fprintf(stderr, "kavrel-window-watch: no window \"%s\" within %d ms\n",
                     options.title.c_str(), options.timeout_ms);
        killpg(pid, SIGTERM);
        return 2;
    }
    std::printf("mapped_ms %.0f\n", elapsed());
    if (damage) {
        XDamageCreate(display, window, XDamageReportNonEmpty);
    }

    // Every change of the window's content, grabbed when the server reports damage (every 20 ms
    // on a server without the damage extension).
    std::vector<Frame> frames;
    std::optional<double> drawn_ms;
    double last_change = elapsed();
    int fd = ConnectionNumber(display);
    bool settled = false;
    while (elapsed() < options.timeout_ms) {
        XFlush(display);
        if (XPending(display) == 0) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            timeval wait{0, damage ? 50'000 : 20'000};
            select(fd + 1, &readable, nullptr, nullptr, &wait);
        }
        bool damaged = !damage || frames.empty();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (damage && event.type == damage_event + XDamageNotify) {
                XDamageSubtract(display, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage,
                                None, None);
                damaged = true;
            }
        }
        double now = elapsed();
        if (!damaged) {
            if (drawn_ms && now - last_change >= options.settle_ms) {
                settled = true;
                break;
            }
            if (ended()) {
                break;
            }
            continue;
        }
        Grab frame = grab(display, window, options.region, false);
        if (!frame.ok) {
            break; // the window is gone
        }
        if (frames.empty() || frames.back().hash != frame.hash) {
            frames.push_back({now, frame.hash, tree_cpu_ms(pid), std::move(frame.sample),
                              std::move(frame.region)});
            last_change = now;
            if (!drawn_ms && !frame.flat) {
                drawn_ms = now;
            }
        } else if (drawn_ms && now - last_change >= options.settle_ms) {
            settled = true;
            break;
        }
    }

    if (drawn_ms) {
        std::printf("drawn_ms %.0f\n", *drawn_ms);
    }
    if (settled) {
        const Frame& settled_frame = first_of_final_look(frames, &Frame::sample);
        std::printf("settled_ms %.0f\n", settled_frame.at_ms);
        if (options.region) {
            std::printf("region_ms %.0f\n", first_of_final_look(frames, &Frame::region).at_ms);
        }
        std::printf("cpu_ms %.0f\n", settled_frame.cpu_ms);
        std::printf("frames %zu\n", frames.size());
        print_memory(pid);
        if (!options.frame_file.empty()) {
            write_ppm(options.frame_file, grab(display, window, std::nullopt, true));
        }
    } else {
        std::fprintf(stderr, "kavrel-window-watch: the window did not settle within %d ms\n",
                     options.timeout_ms);
    }
    std::fflush(stdout);
    killpg(pid, SIGTERM);
    for (int i = 0; i < 100 && !ended(); ++i) {
        usleep(50'000);
    }
    killpg(pid, SIGKILL);
    return settled ? 0 : 2;
}
