// Start-up: the context is built on its own large-stack thread and handed to the shell; each
// failing step ends start-up with exit code 101 and its one line on standard error.
#include "app/startup.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

namespace kavrel {
namespace {

struct Recorder {
    std::vector<std::string> lines;
    bool shell_ran = false;
    std::size_t context_stack = 0;
};

StartupSteps steps_for(Recorder& recorder) {
    StartupSteps steps;
    steps.build_assets = [] { return AssetTable{}; };
    steps.make_context = [&recorder](AssetTable assets) {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &recorder.context_stack);
            pthread_attr_destroy(&attributes);
        }
        return generate_context(assets);
    };
    steps.run_application = [&recorder](AppContext context, ShellHooks hooks) -> Result<int> {
        recorder.shell_ran = true;
        EXPECT_EQ(context.config.windows.size(), 1u);
        EXPECT_TRUE(hooks.setup);
        EXPECT_TRUE(hooks.command_handler);
        return 0;
    };
    steps.hooks.setup = setup_app;
    steps.hooks.command_handler = [](CommandCall&) { return false; };
    steps.write_error = [&recorder](std::string_view line) { recorder.lines.emplace_back(line); };
    return steps;
}

TEST(Startup, BuildsTheContextOnAnEightMegabyteStackAndRunsTheShell) {
    Recorder recorder;
    StartupSteps steps = steps_for(recorder);
    EXPECT_EQ(run(steps), 0);
    EXPECT_TRUE(recorder.shell_ran);
    EXPECT_GE(recorder.context_stack, CONTEXT_THREAD_STACK_BYTES);
    EXPECT_TRUE(recorder.lines.empty());

    // The event loop's exit code is the process's.
    steps.run_application = [](AppContext, ShellHooks) -> Result<int> { return 3; };
    EXPECT_EQ(run(steps), 3);
}

TEST(Startup, EachFailingStepEndsWithCode101AndOneLine) {
    struct Case {
        const char* name;
        void (*break_step)(StartupSteps&);
        const char* line_prefix;
    };
    const Case cases[] = {
        {"thread cannot start", [](StartupSteps& s) { s.context_stack_bytes = 1; },
         "unable to create thread with 8MiB stack: "},
        {"context creation throws",
         [](StartupSteps& s) {
             s.make_context = [](AssetTable) -> AppContext { throw std::runtime_error("boom"); };
         },
         "the generated application context panicked during creation"},
        {"shell cannot be built",
         [](StartupSteps& s) {
             s.run_application = [](AppContext, ShellHooks) -> Result<int> {
                 return fail("cannot open display");
             };
         },
         "error while running Kavrel Desktop: cannot open display"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        StartupSteps steps = steps_for(recorder);
        c.break_step(steps);
        EXPECT_EQ(run(steps), STARTUP_FAILURE_EXIT_CODE) << c.name;
        ASSERT_EQ(recorder.lines.size(), 1u) << c.name;
        EXPECT_TRUE(recorder.lines[0].starts_with(c.line_prefix)) << recorder.lines[0];
        if (std::string(c.name) != "shell cannot be built") {
            EXPECT_FALSE(recorder.shell_ran) << c.name << ": no window after a failed start";
        }
    }
}

TEST(Startup, SetupHookAlwaysSucceeds) {
    EXPECT_TRUE(setup_app(AppHandle{}).has_value());
}

} // namespace
} // namespace kavrel
