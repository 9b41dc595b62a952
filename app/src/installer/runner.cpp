// The installer runner on the platform's process layer.
#include "installer/runner.h"

#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel::installer {

Result<std::string> run_installer(const InstallerCommand& command, std::chrono::milliseconds limit,
                                  InstallerOutputs* outputs) {
    platform::ProcessOptions options;
    options.argv = command.argv;
    options.env_overrides = command.env;
    options.cwd = command.cwd;
    options.timeout = limit;
    // Output capture must run until both pipes close, not just until the process exits, so the
    // texts read below are complete.
    options.wait_for_output_end = true;
    auto run = platform::run_process(options);
    if (!run) {
        return fail("installer could not start: " + run.error());
    }
    // Checked before the outputs are converted, so a timed-out run never fills `outputs` and its
    // output is dropped.
    if (run->timed_out) {
        return fail("installer timed out");
    }
    // Converting to valid UTF-8 here is what lets `output_tail` step over continuation bytes and
    // land on a character boundary.
    std::string out = to_valid_utf8(run->stdout_data);
    std::string err = to_valid_utf8(run->stderr_data);
    if (outputs) {
        *outputs = InstallerOutputs{out, err};
    }
    // A run ended by a signal is a failure even if its exit code reads 0.
    if (run->exit_code == 0 && !run->signal) {
        return std::string(trim_unicode_space(out));
    }
    // Standard error comes last, so the tail keeps its end first. Example: both outputs empty give
    // "\n", which trims to nothing and yields "installer exited with exit code: 1" for exit 1.
    std::string joined =
        std::string(trim_unicode_space(out)) + "\n" + std::string(trim_unicode_space(err));
    std::string_view tail = output_tail(joined, INSTALLER_OUTPUT_TAIL_BYTES);
    if (trim_unicode_space(tail).empty()) {
        return fail("installer exited with " + exit_status_text(run->exit_code, run->signal));
    }
    return fail(std::string(tail));
}

std::string_view output_tail(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    // Example: 1600 bytes with a limit of 1500 start at byte 100; if that is a continuation byte,
    // the start moves forward, so the result can be a little shorter than `max_bytes`.
    std::size_t start = text.size() - max_bytes;
    // Continuation bytes (10xxxxxx) lie inside a character: begin with the next one.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        ++start;
    }
    return text.substr(start);
}

bool reports_full_disk(const InstallerOutputs& outputs) {
    // Both outputs are searched; "ENOSPC" must match exactly, while only the phrase is compared in
    // lower case.
    for (const std::string* text : {&outputs.out, &outputs.err}) {
        if (text->find("ENOSPC") != std::string::npos ||
            ascii_lower(*text).find("no space left on device") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string exit_status_text(int exit_code, std::optional<int> signal) {
    // A signal wins over the exit code, which is not shown then.
    if (signal) {
        return "signal: " + std::to_string(*signal) + " (" + platform::signal_name(*signal) + ")";
    }
    return "exit code: " + std::to_string(exit_code);
}

} // namespace kavrel::installer
