// The command table and the dispatcher. Each command names its argument keys and kinds, where it
// runs, and a body that answers through the call's responder. Bodies that block (service
// requests, child processes, file writes) run on the runtime's blocking pool so that the worker
// threads stay free for the gateway and the sign-in listener.
#include "app/commands.h"

#include <array>
#include <cstdio>
#include <exception>
#include <utility>

#include "agents/configure.h"
#include "app/command_bodies.h"
#include "auth/account.h"
#include "auth/credentials.h"
#include "lib/app_info.h"
#include "lib/records.h"
#include "lib/runtime.h"
#include "update/installer_download.h"
#include "update/update_check.h"

namespace kavrel {
namespace {

enum class Runs { inline_on_ui_thread, task };

// What a body gets: the decoded arguments, the call (responder, application handle) and the
// environment.
struct Invocation {
    std::vector<CommandArg> args;
    CommandCall call;
    CommandEnvironment environment;

    const std::string& text(std::size_t i) const { return std::get<std::string>(args.at(i)); }
    const std::optional<std::string>& optional_text(std::size_t i) const {
        return std::get<std::optional<std::string>>(args.at(i));
    }
    const std::vector<std::string>& text_list(std::size_t i) const {
        return std::get<std::vector<std::string>>(args.at(i));
    }
    const Json& any(std::size_t i) const { return std::get<Json>(args.at(i)); }
};

using Body = void (*)(std::shared_ptr<Invocation>);

struct Command {
    std::string_view name;
    Runs runs;
    std::array<ArgSpec, 2> args;
    std::size_t arg_count;
    Body body;
};

std::string internal_error_text(std::string_view command) {
    return "command " + std::string(command) + " failed unexpectedly";
}

void log_stray_exception(std::string_view command, const char* what) {
    std::fprintf(stderr, "[commands] %.*s failed: %s\n", static_cast<int>(command.size()),
                 command.data(), what);
}

// Runs `work`, turning a stray exception into the answer `on_exception` gives.
template <typename Work>
void guarded(std::string_view command, const CommandResponder& respond, Work&& work,
             const std::function<CommandAnswer()>& on_exception) {
    try {
        work();
    } catch (const std::exception& e) {
        log_stray_exception(command, e.what());
        respond(on_exception());
    } catch (...) {
        log_stray_exception(command, "unknown exception");
        respond(on_exception());
    }
}

// Runs a blocking body on the blocking pool and answers what it returns. A stray exception is
// answered with `fallback` (the value a never-failing command gives) or the internal error.
void on_blocking_pool(std::shared_ptr<Invocation> invocation,
                      std::function<CommandAnswer(const Invocation&)> work,
                      std::optional<std::string> fallback = std::nullopt) {
    runtime::spawn_blocking([invocation = std::move(invocation), work = std::move(work),
                             fallback = std::move(fallback)] {
        const CommandResponder& respond = invocation->call.respond;
        guarded(
            invocation->call.name, respond, [&] { respond(work(*invocation)); },
            [&]() -> CommandAnswer {
                if (fallback) {
                    return *fallback;
                }
                return fail(internal_error_text(invocation->call.name));
            });
    });
}

template <typename T, typename Writer>
CommandAnswer written(const Result<T>& result, Writer writer) {
    if (!result) {
        return fail(result.error());
    }
    return writer(*result);
}

std::string json_text_or_null(const std::optional<std::string>& text) {
    return text ? json_quote(*text) : "null";
}

std::string write_launch_status(const std::map<std::string, bool>& status) {
    JsonWriter writer;
    writer.begin_object();
    for (const auto& [id, can_start] : status) {
        writer.key(id).boolean(can_start);
    }
    writer.end_object();
    return writer.take();
}

// ---------------------------------------------------------------------------------------------
// Bodies.

void session_info_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(
        std::move(invocation),
        [](const Invocation& in) -> CommandAnswer {
            return session_info_command(in.environment.service);
        },
        serialize_session_info(SessionInfo{}));
}

void start_login_body(std::shared_ptr<Invocation> invocation) {
    SignInSettings settings = invocation->environment.sign_in;
    settings.service = invocation->environment.service;
    CommandResponder respond = invocation->call.respond;
    sign_in(std::move(settings), [respond](Result<SessionInfo> session) {
        respond(written(session, serialize_session_info));
    });
}

void ensure_key_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation),
                     [](const Invocation& in) { return ensure_key(in.environment.service); });
}

void account_info_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation& in) {
        return account_info_command(in.environment.service);
    });
}

void load_catalog_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation),
                     [](const Invocation& in) { return load_catalog(in.environment.service); });
}

void change_password_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation& in) {
        return change_password(in.text(0), in.text(1), in.environment.service);
    });
}

void studio_models_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation),
                     [](const Invocation& in) { return studio_models(in.environment.service); });
}

void studio_tasks_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation),
                     [](const Invocation& in) { return studio_tasks(in.environment.service); });
}

void studio_submit_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation& in) {
        return studio_submit(in.any(0), in.environment.service);
    });
}

void studio_task_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation& in) {
        return studio_task(in.text(0), in.environment.service);
    });
}

void logout_body(std::shared_ptr<Invocation> invocation) {
    if (auto signed_out = logout(); !signed_out) {
        invocation->call.respond.answer_error(signed_out.error());
        return;
    }
    invocation->call.respond.answer_json("null");
}

void quit_app_body(std::shared_ptr<Invocation> invocation) {
    if (invocation->call.app.exit) {
        invocation->call.app.exit(0);
    }
    invocation->call.respond.answer_json("null");
}

void app_version_body(std::shared_ptr<Invocation> invocation) {
    invocation->call.respond.answer_json(json_quote(APP_VERSION));
}

void runtime_status_body(std::shared_ptr<Invocation> invocation) {
    // Runs two programs: never on the UI thread, so a tool that hangs cannot freeze the window.
    on_blocking_pool(
        std::move(invocation),
        [](const Invocation&) -> CommandAnswer {
            return serialize_runtime_status(runtime_status());
        },
        serialize_runtime_status(RuntimeStatus{}));
}

void proxy_status_body(std::shared_ptr<Invocation> invocation) {
    // Starts the gateway when an API key is stored: blocking work.
    on_blocking_pool(std::move(invocation),
                     [](const Invocation&) -> CommandAnswer { return proxy_status(); });
}

void configure_agent_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation& in) {
        ConfigureServices services = default_configure_services();
        services.provision_key = [service = in.environment.service]() -> Status {
            auto key = provision_key(service);
            if (!key) {
                return fail(key.error());
            }
            return {};
        };
        return written(configure_agent(in.text(0), in.text_list(1), services),
                       serialize_configure_result);
    });
}

void detect_agents_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(
        std::move(invocation),
        [](const Invocation&) -> CommandAnswer {
            return serialize_agent_status(detect_all_agents());
        },
        "[]");
}

void install_agent_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation& in) {
        return written(install_agent(in.text(0)), serialize_action_result);
    });
}

void launch_agent_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation& in) {
        return written(launch_agent(in.text(0), in.optional_text(1)), serialize_action_result);
    });
}

void launch_codex_desktop_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation&) {
        return written(launch_codex_desktop(), serialize_action_result);
    });
}

void pick_folder_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(
        std::move(invocation),
        [](const Invocation& in) -> CommandAnswer {
            return json_text_or_null(
                pick_folder(in.call.app, in.optional_text(0), in.optional_text(1)));
        },
        "null");
}

void launch_status_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(
        std::move(invocation),
        [](const Invocation&) -> CommandAnswer { return write_launch_status(launch_status_map()); },
        "{}");
}

void update_status_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation& in) {
        return written(update_status(in.environment.update), serialize_update_status);
    });
}

void install_update_body(std::shared_ptr<Invocation> invocation) {
    on_blocking_pool(std::move(invocation), [](const Invocation& in) {
        return written(install_update(in.environment.update),
                       [](const std::string& path) { return json_quote(path); });
    });
}

// ---------------------------------------------------------------------------------------------
// The table.

constexpr ArgSpec NO_ARG{"", ArgKind::any};

constexpr Command cmd(std::string_view name, Runs runs, Body body) {
    return Command{name, runs, {NO_ARG, NO_ARG}, 0, body};
}
constexpr Command cmd(std::string_view name, Runs runs, ArgSpec a, Body body) {
    return Command{name, runs, {a, NO_ARG}, 1, body};
}
constexpr Command cmd(std::string_view name, Runs runs, ArgSpec a, ArgSpec b, Body body) {
    return Command{name, runs, {a, b}, 2, body};
}

constexpr Runs TASK = Runs::task;
constexpr Runs INLINE = Runs::inline_on_ui_thread;

const std::array<Command, 24> COMMANDS = {
    cmd("session_info", TASK, session_info_body),
    cmd("start_login", TASK, start_login_body),
    cmd("logout", INLINE, logout_body),
    cmd("ensure_key", TASK, ensure_key_body),
    cmd("account_info", TASK, account_info_body),
    cmd("load_catalog", TASK, load_catalog_body),
    cmd("change_password", TASK, {"oldPassword", ArgKind::text}, {"newPassword", ArgKind::text},
        change_password_body),
    cmd("studio_models", TASK, studio_models_body),
    cmd("studio_tasks", TASK, studio_tasks_body),
    cmd("studio_submit", TASK, {"body", ArgKind::any}, studio_submit_body),
    cmd("studio_task", TASK, {"id", ArgKind::text}, studio_task_body),
    cmd("configure_agent", TASK, {"agentId", ArgKind::text}, {"models", ArgKind::text_list},
        configure_agent_body),
    cmd("detect_agents", TASK, detect_agents_body),
    cmd("runtime_status", TASK, runtime_status_body),
    cmd("install_agent", TASK, {"agentId", ArgKind::text}, install_agent_body),
    cmd("launch_agent", TASK, {"agentId", ArgKind::text}, {"cwd", ArgKind::optional_text},
        launch_agent_body),
    cmd("launch_codex_desktop", TASK, launch_codex_desktop_body),
    cmd("pick_folder", TASK, {"defaultPath", ArgKind::optional_text},
        {"title", ArgKind::optional_text}, pick_folder_body),
    cmd("launch_status", TASK, launch_status_body),
    cmd("update_status", TASK, update_status_body),
    cmd("install_update", TASK, install_update_body),
    cmd("proxy_status", TASK, proxy_status_body),
    cmd("app_version", INLINE, app_version_body),
    cmd("quit_app", INLINE, quit_app_body),
};

const std::array<std::string_view, 24> NAMES = [] {
    std::array<std::string_view, 24> names{};
    for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
        names[i] = COMMANDS[i].name;
    }
    return names;
}();

const Command* find_command(std::string_view name) {
    for (const Command& command : COMMANDS) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Argument decoding.

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

Result<CommandArg> decode_arg(std::string_view command, const ArgSpec& spec,
                              const std::optional<Json>& args) {
    if (!args) {
        return fail("command " + std::string(command) + " expected a value for key " +
                    std::string(spec.key) + " but the IPC call used a bytes payload");
    }
    const Json* member = nullptr;
    if (args->is_object()) {
        auto it = args->find(std::string(spec.key));
        if (it != args->end()) {
            member = &*it;
        }
    }
    if (spec.kind == ArgKind::optional_text) {
        if (member == nullptr || member->is_null()) {
            return CommandArg(std::optional<std::string>());
        }
        if (!member->is_string()) {
            return fail(invalid_type(*member, "a string"));
        }
        return CommandArg(std::optional<std::string>(member->get<std::string>()));
    }
    if (member == nullptr) {
        return fail("command " + std::string(command) + " missing required key " +
                    std::string(spec.key));
    }
    switch (spec.kind) {
    case ArgKind::text:
        if (!member->is_string()) {
            return fail(invalid_type(*member, "a string"));
        }
        return CommandArg(member->get<std::string>());
    case ArgKind::text_list: {
        if (!member->is_array()) {
            return fail(invalid_type(*member, "a sequence"));
        }
        std::vector<std::string> list;
        for (const Json& element : *member) {
            if (!element.is_string()) {
                return fail(invalid_type(element, "a string"));
            }
            list.push_back(element.get<std::string>());
        }
        return CommandArg(std::move(list));
    }
    case ArgKind::any:
    case ArgKind::optional_text:
        break;
    }
    return CommandArg(*member);
}

Result<std::vector<CommandArg>> decode_for(const Command& command,
                                           const std::optional<Json>& args) {
    std::vector<CommandArg> decoded;
    for (std::size_t i = 0; i < command.arg_count; ++i) {
        const ArgSpec& spec = command.args[i];
        auto value = decode_arg(command.name, spec, args);
        if (!value) {
            return fail("invalid args `" + std::string(spec.key) + "` for command `" +
                        std::string(command.name) + "`: " + value.error());
        }
        decoded.push_back(std::move(*value));
    }
    return decoded;
}

// Decodes and runs one call; answers it in every case.
void run_call(const Command& command, CommandCall call, const CommandEnvironment& environment) {
    CommandResponder respond = call.respond;
    guarded(
        command.name, respond,
        [&] {
            auto args = decode_for(command, call.args);
            if (!args) {
                respond(fail(args.error()));
                return;
            }
            auto invocation = std::make_shared<Invocation>(
                Invocation{std::move(*args), std::move(call), environment});
            command.body(std::move(invocation));
        },
        [&]() -> CommandAnswer { return fail(internal_error_text(command.name)); });
}

} // namespace

bool dispatch_command(CommandCall& call) {
    return dispatch_command(call, CommandEnvironment{});
}

bool dispatch_command(CommandCall& call, const CommandEnvironment& environment) {
    const Command* command = find_command(call.name);
    if (command == nullptr) {
        return false;
    }
    if (command->runs == Runs::inline_on_ui_thread) {
        run_call(*command, std::move(call), environment);
        return true;
    }
    CommandResponder respond = call.respond;
    guarded(
        command->name, respond,
        [&] {
            runtime::spawn([command, call = std::move(call), environment]() mutable {
                run_call(*command, std::move(call), environment);
            });
        },
        [&]() -> CommandAnswer { return fail(internal_error_text(command->name)); });
    return true;
}

std::span<const std::string_view> command_names() {
    return NAMES;
}

std::span<const ArgSpec> command_args(std::string_view command) {
    const Command* found = find_command(command);
    if (found == nullptr) {
        return {};
    }
    return std::span(found->args.data(), found->arg_count);
}

Result<std::vector<CommandArg>> decode_command_args(std::string_view command,
                                                    const std::optional<Json>& args) {
    const Command* found = find_command(command);
    if (found == nullptr) {
        return fail(command_not_found_text(command));
    }
    return decode_for(*found, args);
}

} // namespace kavrel
