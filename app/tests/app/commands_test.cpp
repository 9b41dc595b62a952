// The command bridge: which names it handles, argument decoding with its exact texts, inline
// versus task execution, and exactly one answer per call.
#include "app/commands.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_bodies.h"
#include "auth/credentials.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

// Collects the answers of calls, from any thread.
class Answers {
public:
    CommandResponder responder(const std::string& command) {
        return CommandResponder(command, [this](CommandAnswer answer) {
            std::lock_guard lock(m_mutex);
            m_answers.push_back(std::move(answer));
            m_threads.push_back(std::this_thread::get_id());
            m_changed.notify_all();
        });
    }

    // Waits for `count` answers; false when the deadline passes first.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = test::scaled(10s)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_answers.size() >= count; });
    }

    std::vector<CommandAnswer> answers() {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_answers.size();
    }
    std::thread::id thread_of(std::size_t i) {
        std::lock_guard lock(m_mutex);
        return m_threads.at(i);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CommandAnswer> m_answers;
    std::vector<std::thread::id> m_threads;
};

CommandCall make_call(Answers& answers, const std::string& name, std::optional<Json> args,
                      AppHandle app = {}) {
    CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.respond = answers.responder(name);
    call.app = std::move(app);
    return call;
}

bool dispatch(CommandCall call) {
    return dispatch_command(call);
}

// Dispatches one call and returns its single answer.
CommandAnswer call_once(const std::string& name, std::optional<Json> args = Json::object(),
                        AppHandle app = {}) {
    Answers answers;
    CommandCall call = make_call(answers, name, std::move(args), std::move(app));
    EXPECT_TRUE(dispatch_command(call));
    EXPECT_TRUE(answers.wait_for(1));
    // A second answer would arrive right behind the first; give it no chance to hide.
    auto all = answers.answers();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? fail("no answer") : all.front();
}

// The names and argument keys themselves are held against the page's command client by the UI's
// test (the build exports this table to native-lists.json).
TEST(CommandBridge, ListsTwentyFourDistinctCommandsWithTheirArguments) {
    auto names = command_names();
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 24u);
    for (std::string_view name : names) {
        auto decoded = decode_command_args(name, Json::object());
        EXPECT_TRUE(decoded || decoded.error().starts_with("invalid args `")) << name;
    }
    auto configure = command_args("configure_agent");
    ASSERT_EQ(configure.size(), 2u);
    EXPECT_EQ(configure[0].key, "agentId");
    EXPECT_EQ(configure[0].kind, ArgKind::text);
    EXPECT_EQ(configure[1].key, "models");
    EXPECT_EQ(configure[1].kind, ArgKind::text_list);
    EXPECT_TRUE(command_args("app_version").empty());
    EXPECT_TRUE(command_args("App_version").empty());
}

TEST(CommandBridge, NamesThatAreNoCommandAreNotHandledOrAnswered) {
    for (std::string name : {"Session_info", "APP_VERSION", "app_version ", " app_version",
                             "app_versio", "", "unknown", "logout\n"}) {
        Answers answers;
        CommandCall call = make_call(answers, name, Json::object());
        EXPECT_FALSE(dispatch_command(call)) << name;
        EXPECT_EQ(answers.count(), 0u) << name;
        // The shell rejects the call through the same responder.
        call.respond.answer_error(command_not_found_text(call.name));
        ASSERT_EQ(answers.count(), 1u);
        EXPECT_EQ(answers.answers()[0].error(), "Command " + name + " not found");
    }
    EXPECT_EQ(command_not_found_text("Session_info"), "Command Session_info not found");
}

struct DecodeCase {
    std::string command;
    std::optional<Json> args; // none: bytes payload
    std::string error;        // empty: decodes
};

TEST(CommandBridge, ArgumentDecodingErrors) {
    const std::vector<DecodeCase> cases = {
        {"configure_agent", Json::object(),
         "invalid args `agentId` for command `configure_agent`: command configure_agent missing "
         "required key agentId"},
        {"configure_agent", Json{{"agentId", "codex"}},
         "invalid args `models` for command `configure_agent`: command configure_agent missing "
         "required key models"},
        {"configure_agent", Json{{"agentId", "codex"}, {"models", "gpt-5"}},
         "invalid args `models` for command `configure_agent`: invalid type: string \"gpt-5\", "
         "expected a sequence"},
        {"configure_agent", Json{{"agentId", "codex"}, {"models", Json::array({"a", 7})}},
         "invalid args `models` for command `configure_agent`: invalid type: integer `7`, "
         "expected a string"},
        {"configure_agent", Json{{"agentId", 5}, {"models", Json::array()}},
         "invalid args `agentId` for command `configure_agent`: invalid type: integer `5`, "
         "expected a string"},
        {"configure_agent", Json{{"agentId", nullptr}, {"models", Json::array()}},
         "invalid args `agentId` for command `configure_agent`: invalid type: null, expected a "
         "string"},
        {"configure_agent", Json{{"agentid", "codex"}, {"models", Json::array()}},
         "invalid args `agentId` for command `configure_agent`: command configure_agent missing "
         "required key agentId"},
        {"change_password", Json::object(),
         "invalid args `oldPassword` for command `change_password`: command change_password "
         "missing required key oldPassword"},
        {"change_password", Json{{"oldPassword", "a"}, {"newPassword", true}},
         "invalid args `newPassword` for command `change_password`: invalid type: boolean "
         "`true`, expected a string"},
        {"studio_submit", Json::object(),
         "invalid args `body` for command `studio_submit`: command studio_submit missing "
         "required key body"},
        {"studio_task", Json{{"id", 1.5}},
         "invalid args `id` for command `studio_task`: invalid type: floating point `1.5`, "
         "expected a string"},
        {"launch_agent", Json{{"agentId", "codex"}, {"cwd", Json::array()}},
         "invalid args `cwd` for command `launch_agent`: invalid type: sequence, expected a "
         "string"},
        {"pick_folder", Json{{"title", Json::object()}},
         "invalid args `title` for command `pick_folder`: invalid type: map, expected a string"},
        // Arguments that are not an object count as no members.
        {"install_agent", Json::array({"codex"}),
         "invalid args `agentId` for command `install_agent`: command install_agent missing "
         "required key agentId"},
        {"pick_folder", Json("x"), ""},
        // A raw-bytes payload fails every argument, optional ones included.
        {"pick_folder", std::nullopt,
         "invalid args `defaultPath` for command `pick_folder`: command pick_folder expected a "
         "value for key defaultPath but the IPC call used a bytes payload"},
        {"studio_submit", std::nullopt,
         "invalid args `body` for command `studio_submit`: command studio_submit expected a "
         "value for key body but the IPC call used a bytes payload"},
        {"session_info", std::nullopt, ""},
        // Extra members are ignored.
        {"install_agent", Json{{"agentId", "codex"}, {"extra", 1}}, ""},
    };
    for (const auto& c : cases) {
        auto decoded = decode_command_args(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(decoded) << c.command << ": " << decoded.error();
        } else {
            ASSERT_FALSE(decoded) << c.command << " " << (c.args ? c.args->dump() : "bytes");
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

TEST(CommandBridge, DecodedValues) {
    auto launch = decode_command_args("launch_agent", Json{{"agentId", "codex"}, {"cwd", nullptr}});
    ASSERT_TRUE(launch);
    EXPECT_EQ(std::get<std::string>((*launch)[0]), "codex");
    EXPECT_EQ(std::get<std::optional<std::string>>((*launch)[1]), std::nullopt);

    launch = decode_command_args("launch_agent", Json{{"agentId", "pi"}, {"cwd", "/work"}});
    ASSERT_TRUE(launch);
    EXPECT_EQ(std::get<std::optional<std::string>>((*launch)[1]), "/work");

    auto pick = decode_command_args("pick_folder", Json::object());
    ASSERT_TRUE(pick);
    EXPECT_EQ(std::get<std::optional<std::string>>((*pick)[0]), std::nullopt);
    EXPECT_EQ(std::get<std::optional<std::string>>((*pick)[1]), std::nullopt);

    auto submit = decode_command_args("studio_submit", Json{{"body", nullptr}});
    ASSERT_TRUE(submit);
    EXPECT_TRUE(std::get<Json>((*submit)[0]).is_null());

    auto configure = decode_command_args(
        "configure_agent", Json{{"agentId", "codex"}, {"models", Json::array({"b", "a"})}});
    ASSERT_TRUE(configure);
    EXPECT_EQ(std::get<std::vector<std::string>>((*configure)[1]),
              (std::vector<std::string>{"b", "a"}));
}

TEST(CommandBridge, InlineCommandsAnswerBeforeReturning) {
    test::TempHome home;
    ASSERT_TRUE(credential_set(CRED_DEVICE_TOKEN, "t"));
    ASSERT_TRUE(credential_set(CRED_API_KEY, "k"));

    Answers answers;
    ASSERT_TRUE(dispatch(make_call(answers, "app_version", Json::object())));
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_EQ(answers.answers()[0], CommandAnswer("\"0.2.6\""));
    EXPECT_EQ(answers.thread_of(0), std::this_thread::get_id());

    ASSERT_TRUE(dispatch(make_call(answers, "logout", Json::object())));
    ASSERT_EQ(answers.count(), 2u);
    EXPECT_EQ(answers.answers()[1], CommandAnswer("null"));
    EXPECT_EQ(credential_get(CRED_DEVICE_TOKEN), std::nullopt);
    EXPECT_EQ(credential_get(CRED_API_KEY), std::nullopt);

    int exit_code = -1;
    AppHandle app;
    app.exit = [&](int code) { exit_code = code; };
    ASSERT_TRUE(dispatch(make_call(answers, "quit_app", std::nullopt, app)));
    ASSERT_EQ(answers.count(), 3u);
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(answers.answers()[2], CommandAnswer("null"));
}

TEST(CommandBridge, TaskCommandsAnswerFromAnotherThread) {
    Answers answers;
    // An argument error of a task command is answered by the task, not by the handler.
    ASSERT_TRUE(dispatch(make_call(answers, "studio_task", Json::object())));
    ASSERT_TRUE(answers.wait_for(1));
    EXPECT_NE(answers.thread_of(0), std::this_thread::get_id());
    EXPECT_EQ(answers.answers()[0].error(),
              "invalid args `id` for command `studio_task`: command studio_task missing required "
              "key id");
}

TEST(CommandBridge, AStrayExceptionBecomesTheAnswer) {
    AppHandle app;
    app.exit = [](int) { throw std::runtime_error("shell gone"); };
    auto answer = call_once("quit_app", Json::object(), app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "command quit_app failed unexpectedly");
}

TEST(CommandResponder, FirstAnswerWinsAndADroppedCallIsAnswered) {
    Answers answers;
    {
        CommandResponder respond = answers.responder("x");
        CommandResponder copy = respond;
        copy.answer_json("1");
        respond.answer_error("late");
        EXPECT_TRUE(respond.answered());
    }
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_EQ(answers.answers()[0], CommandAnswer("1"));

    { CommandResponder dropped = answers.responder("studio_tasks"); }
    ASSERT_EQ(answers.count(), 2u);
    EXPECT_EQ(answers.answers()[1].error(), "command studio_tasks ended without an answer");

    // A transport that throws does not take the caller down.
    CommandResponder throwing("x", [](CommandAnswer) { throw std::runtime_error("closed"); });
    throwing.answer_json("null");
    EXPECT_TRUE(throwing.answered());
}

} // namespace
} // namespace kavrel
