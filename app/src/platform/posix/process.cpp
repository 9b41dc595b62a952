// Child processes from argument vectors: the one place that makes a child's environment and
// judges what it runs, captured pipes, time limits that kill the whole process group, and PATH
// lookup.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavrel::platform {
namespace {

// A write to a pipe or socket whose reader is gone must fail with EPIPE, not end the program.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct SpawnPlan {
    std::string program;
    std::vector<std::string> env;
    std::vector<char*> argv_ptrs;
    std::vector<char*> env_ptrs;
};

// The child's environment, program and judging, made in this one place for every child: the
// store's variables with the options' on top, PATH judged, the program found on that PATH (a path
// is made absolute, against the folder the child starts in) and judged as it really runs with the
// settings of its environment that name programs or files to load.
Result<SpawnPlan> plan_spawn(const ProcessOptions& options) {
    if (options.argv.empty() || options.argv.front().empty()) {
        return fail("no program given");
    }
    SpawnPlan plan;
    auto env = env_block();
    for (const auto& [name, value] : options.env_overrides) {
        std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
        env.push_back(prefix + value);
    }
    // Whatever the child (or a program it starts) starts by name is looked for only in folders
    // nobody else could have put programs in.
    std::string path_value;
    for (auto& entry : env) {
        if (entry.starts_with("PATH=")) {
            path_value = judged_path(std::string_view(entry).substr(5));
            entry = "PATH=" + path_value;
        }
    }
    plan.env = std::move(env);
    const std::string& first = options.argv.front();
    if (first.find('/') != std::string::npos) {
        std::error_code ec;
        const fs::path named = options.cwd ? *options.cwd / first : fs::path(first);
        plan.program = fs::absolute(named, ec).native();
        if (ec) {
            return fail(first + ": " + ec.message());
        }
    } else {
        auto found = find_in_path(first, path_value);
        if (!found) {
            return fail(first + ": program not found");
        }
        plan.program = found->native();
    }
    const auto cannot_check = [&](const std::string& why) {
        return fail("refusing to run " + display_path(plan.program) + ": cannot check it: " + why);
    };
    auto unsafe = find_unsafe_program(plan.program, home_dir(), path_value);
    if (!unsafe) {
        return cannot_check(unsafe.error());
    }
    if (*unsafe) {
        return fail(run_refusal_text(plan.program, **unsafe));
    }
    // A module a setting names by a relative path or a package name is found from the folder the
    // child starts in.
    std::optional<fs::path> folder;
    if (options.cwd) {
        std::error_code ec;
        folder = fs::absolute(*options.cwd, ec);
        if (ec) {
            return cannot_check(options.cwd->native() + ": " + ec.message());
        }
    }
    auto setting = find_unsafe_settings(
        plan.env, {.program = plan.program, .folder = folder, .search_path = path_value},
        home_dir());
    if (!setting) {
        return cannot_check(setting.error());
    }
    if (*setting) {
        return fail(run_refusal_text(plan.program, **setting));
    }
    return plan;
}

void finish_pointers(SpawnPlan& plan, const std::vector<std::string>& argv) {
    for (const auto& arg : argv) {
        plan.argv_ptrs.push_back(const_cast<char*>(arg.c_str()));
    }
    plan.argv_ptrs.push_back(nullptr);
    for (auto& entry : plan.env) {
        plan.env_ptrs.push_back(entry.data());
    }
    plan.env_ptrs.push_back(nullptr);
}

// Where the child's standard streams go, and what it is detached from.
struct ChildSetup {
    // Descriptors of ours for stdin, stdout and stderr; NULL_DEVICE opens /dev/null, INHERITED
    // leaves the stream ours.
    static constexpr int NULL_DEVICE = -2;
    static constexpr int INHERITED = -3;
    int streams[3] = {INHERITED, INHERITED, INHERITED};
    // A session of its own (it outlives us, away from our terminal) rather than a process group
    // of its own (so that a time limit can end it together with its children).
    bool own_session = false;
};

// Starts the program of `options` as `setup` says, with SIGPIPE back at its default; its pid.
Result<pid_t> spawn_child(const ProcessOptions& options, const ChildSetup& setup) {
    ignore_sigpipe_once();
    auto plan = plan_spawn(options);
    if (!plan) {
        return fail(plan.error());
    }
    finish_pointers(*plan, options.argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An action refused here (a bad descriptor, no memory) would leave a stream ours or the
    // folder unchanged in the child: refuse the start instead.
    int refused = 0;
    for (int stream = 0; stream < 3 && refused == 0; ++stream) {
        int fd = setup.streams[stream];
        if (fd == ChildSetup::NULL_DEVICE) {
            refused = posix_spawn_file_actions_addopen(
                &actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        } else if (fd != ChildSetup::INHERITED) {
            refused = posix_spawn_file_actions_adddup2(&actions, fd, stream);
        }
    }
    if (options.cwd && refused == 0) {
        refused = posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    }
    if (refused != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return fail(std::strerror(refused));
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child holds no signal: the signals this process holds for its window
    // (hold_end_signals) would otherwise keep an installer from ending when it is told to.
    const short signals = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (setup.own_session) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | signals);
    } else {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | signals);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    pid_t pid = -1;
    // glibc reports a failed exec (missing program, no permission, unknown format) here.
    int rc = ::posix_spawn(&pid, plan->program.c_str(), &actions, &attributes,
                           plan->argv_ptrs.data(), plan->env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        return fail(std::strerror(rc));
    }
    return pid;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Status open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return fail(std::strerror(errno));
        }
        read = fds[0];
        write = fds[1];
        return {};
    }
    void close_read() {
        if (read >= 0) {
            ::close(read);
            read = -1;
        }
    }
    void close_write() {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
};

// Process groups of the runs in progress, for kill_running_processes.
struct RunningGroups {
    std::mutex mutex;
    std::set<pid_t> groups;
};

RunningGroups& running_groups() {
    // Never destroyed: runs may still end on other threads while the program exits.
    static auto* groups = new RunningGroups();
    return *groups;
}

// Registers a run's process group for as long as the run lasts.
class RunningGroup {
public:
    explicit RunningGroup(pid_t group) : m_group(group) {
        std::lock_guard lock(running_groups().mutex);
        running_groups().groups.insert(m_group);
    }
    ~RunningGroup() {
        std::lock_guard lock(running_groups().mutex);
        running_groups().groups.erase(m_group);
    }
    RunningGroup(const RunningGroup&) = delete;
    RunningGroup& operator=(const RunningGroup&) = delete;

private:
    pid_t m_group;
};

// Reaps the child, whatever interrupts the wait.
pid_t wait_child(pid_t pid, int* status, int flags) {
    pid_t done = -1;
    do {
        done = ::waitpid(pid, status, flags);
    } while (done < 0 && errno == EINTR);
    return done;
}

} // namespace

Status check_child(const ProcessOptions& options) {
    auto plan = plan_spawn(options);
    if (!plan) {
        return fail(plan.error());
    }
    return {};
}

Result<ProcessOutput> run_process(const ProcessOptions& options) {
    Pipe in, out, err;
    for (Pipe* p : {&in, &out, &err}) {
        if (auto opened = p->open(); !opened) {
            return fail(opened.error());
        }
    }
    ChildSetup setup;
    setup.streams[STDIN_FILENO] = in.read;
    if (options.capture_output) {
        setup.streams[STDOUT_FILENO] = out.write;
        setup.streams[STDERR_FILENO] = err.write;
    }
    auto spawned = spawn_child(options, setup);
    if (!spawned) {
        return fail(spawned.error());
    }
    const pid_t pid = *spawned;
    RunningGroup registered(pid);
    in.close_read();
    out.close_write();
    err.close_write();
    if (!options.capture_output) {
        out.close_read();
        err.close_read();
    }

    ProcessOutput result;
    std::string_view pending_input = options.stdin_data;
    if (pending_input.empty()) {
        in.close_write();
    } else {
        ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    }
    using clock = std::chrono::steady_clock;
    // Without a time limit, a deadline that never comes.
    const auto deadline =
        options.timeout ? clock::now() + *options.timeout : clock::time_point::max();
    int status = 0;
    bool exited = false;
    std::optional<std::string> failure;
    auto outputs_open = [&] { return out.read >= 0 || err.read >= 0; };
    while (!exited || (options.wait_for_output_end && outputs_open())) {
        pollfd fds[3];
        nfds_t count = 0;
        if (out.read >= 0) {
            fds[count++] = {out.read, POLLIN, 0};
        }
        if (err.read >= 0) {
            fds[count++] = {err.read, POLLIN, 0};
        }
        if (in.write >= 0) {
            fds[count++] = {in.write, POLLOUT, 0};
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 50));
        if (count > 0) {
            if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) {
                failure = std::strerror(errno);
                break;
            }
        } else {
            ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in.write) {
                ssize_t n = ::write(in.write, pending_input.data(), pending_input.size());
                if (n > 0) {
                    pending_input.remove_prefix(static_cast<std::size_t>(n));
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    pending_input = {};
                }
                if (pending_input.empty()) {
                    in.close_write();
                }
                continue;
            }
            Pipe& source = fds[i].fd == out.read ? out : err;
            std::string& sink = &source == &out ? result.stdout_data : result.stderr_data;
            char buffer[8192];
            ssize_t n = ::read(source.read, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                source.close_read();
            } else if (errno != EINTR && errno != EAGAIN) {
                failure = std::strerror(errno);
                source.close_read();
            }
        }
        if (failure) {
            break;
        }
        if (!exited) {
            pid_t done = wait_child(pid, &status, WNOHANG);
            if (done == pid) {
                exited = true;
            } else if (done < 0) {
                failure = std::strerror(errno);
                break;
            }
        }
        if (clock::now() >= deadline &&
            (!exited || (options.wait_for_output_end && outputs_open()))) {
            // The group outlives its leader while a program it started still runs.
            ::kill(-pid, SIGKILL);
            if (!exited) {
                wait_child(pid, &status, 0);
                exited = true;
            }
            result.timed_out = true;
            break;
        }
    }
    if (failure) {
        ::kill(-pid, SIGKILL);
        if (!exited) {
            wait_child(pid, &status, 0);
        }
        return fail(*failure);
    }
    // Collect what the child wrote before it ended; a grandchild that keeps the pipe open
    // must not hold us here.
    for (Pipe* source : {&out, &err}) {
        if (source->read < 0) {
            continue;
        }
        ::fcntl(source->read, F_SETFL, O_NONBLOCK);
        std::string& sink = source == &out ? result.stdout_data : result.stderr_data;
        char buffer[8192];
        for (;;) {
            ssize_t n = ::read(source->read, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            sink.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    } else if (result.timed_out) {
        // The leader had ended before the time ran out; what was killed is a program it started.
        result.signal = SIGKILL;
    }
    if (!result.timed_out && WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

void kill_running_processes() {
    auto& running = running_groups();
    std::lock_guard lock(running.mutex);
    for (pid_t group : running.groups) {
        ::kill(-group, SIGKILL);
    }
}

std::string signal_name(int signal) {
    if (const char* name = ::sigabbrev_np(signal)) {
        return std::string("SIG") + name;
    }
    return "signal " + std::to_string(signal);
}

namespace {

// How a detached child ended, filled in by the thread that reaps it.
struct DetachedExit {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> exit_code;
};

// Starts the program in a session of its own with its standard streams on /dev/null; a thread
// reaps it so that it never lingers as a zombie.
Result<std::shared_ptr<DetachedExit>> start_detached(const ProcessOptions& options) {
    ChildSetup setup;
    setup.streams[STDIN_FILENO] = ChildSetup::NULL_DEVICE;
    setup.streams[STDOUT_FILENO] = ChildSetup::NULL_DEVICE;
    setup.streams[STDERR_FILENO] = ChildSetup::NULL_DEVICE;
    setup.own_session = true;
    auto spawned = spawn_child(options, setup);
    if (!spawned) {
        return fail(spawned.error());
    }
    const pid_t pid = *spawned;
    auto exit = std::make_shared<DetachedExit>();
    std::thread([pid, exit] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(exit->mutex);
        exit->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        exit->ended.notify_all();
    }).detach();
    return exit;
}

} // namespace

Status spawn_detached(const ProcessOptions& options) {
    auto started = start_detached(options);
    if (!started) {
        return fail(started.error());
    }
    return {};
}

Result<std::optional<int>> spawn_detached_watched(const ProcessOptions& options,
                                                  std::chrono::milliseconds watch) {
    auto started = start_detached(options);
    if (!started) {
        return fail(started.error());
    }
    DetachedExit& exit = **started;
    std::unique_lock lock(exit.mutex);
    exit.ended.wait_for(lock, watch, [&] { return exit.exit_code.has_value(); });
    return exit.exit_code;
}

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> path_entry_folder(std::string_view entry) {
    if (entry.starts_with('/')) {
        return fs::path(std::string(entry));
    }
    if (entry != "~" && !entry.starts_with("~/")) {
        return std::nullopt;
    }
    auto home = home_dir();
    if (!home || !home->is_absolute()) {
        return std::nullopt;
    }
    return *home / std::string(entry.substr(std::min<std::size_t>(entry.size(), 2)));
}

std::optional<fs::path> find_in_path(std::string_view name, std::string_view path_value,
                                     std::optional<std::string_view> pathext) {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> candidates{std::string(name)};
    if (pathext && fs::path(std::string(name)).extension().empty()) {
        std::string_view rest = *pathext;
        while (!rest.empty()) {
            auto sep = rest.find(';');
            auto ext = rest.substr(0, sep);
            if (!ext.empty()) {
                candidates.push_back(std::string(name) + std::string(ext));
            }
            rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
        }
    }
    std::string_view rest = path_value;
    while (true) {
        auto sep = rest.find(':');
        if (auto folder = path_entry_folder(rest.substr(0, sep))) {
            for (const auto& candidate : candidates) {
                fs::path full = *folder / candidate;
                if (is_executable_file(full)) {
                    return full;
                }
            }
        }
        if (sep == std::string_view::npos) {
            break;
        }
        rest = rest.substr(sep + 1);
    }
    return std::nullopt;
}

std::optional<fs::path> find_executable(std::string_view name) {
    return find_in_path(name, env_get("PATH").value_or(""));
}

void ignore_broken_pipe_signal() {
    ignore_sigpipe_once();
}

namespace {

sigset_t end_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void hold_end_signals() {
    sigset_t set = end_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<int> end_signal_fd() {
    sigset_t held;
    pthread_sigmask(SIG_BLOCK, nullptr, &held);
    if (sigismember(&held, SIGTERM) != 1 || sigismember(&held, SIGHUP) != 1) {
        return fail("SIGTERM and SIGHUP are not held");
    }
    sigset_t set = end_signal_set();
    int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    return fd;
}

bool take_end_signal(int fd) {
    signalfd_siginfo info{};
    return ::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

void release_end_signals() {
    sigset_t set = end_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace kavrel::platform
