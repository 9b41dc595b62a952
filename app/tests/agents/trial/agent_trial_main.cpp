// kavrel-agent-trial: the program's configure path for real agents. In the home folder it is
// given (HOME), it serves the fake service with its model API on the port of its built-in service
// origin, signs in as the fake account, configures each agent named on the command line through
// the configure_agent command, exactly as the page does (the local gateway starts for the agents
// that use it), prints one line per agent and then "ready", and keeps serving until its standard
// input closes. Then it writes every request the fake service received to the log file, one JSON
// object per line (method, path, headers with lower-case names, body).
//
//   kavrel-agent-trial --log FILE [--api-key KEY] AGENT=MODEL[,MODEL...]...
//
// scripts/test.d/48-real-agents.sh runs the agents themselves against it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "auth/credentials.h"
#include "lib/app_info.h"
#include "lib/json.h"
#include "support/bridge_call.h"
#include "support/fake_model_api.h"
#include "support/fake_service.h"

namespace {

using namespace kavrel;
using namespace std::chrono_literals;

int usage() {
    std::fprintf(
        stderr, "usage: kavrel-agent-trial --log FILE [--api-key KEY] AGENT=MODEL[,MODEL...]...\n");
    return 2;
}

CommandAnswer run(const std::string& name, Json args, const CommandEnvironment& environment) {
    return test::call_command(name, std::move(args), environment, 120s);
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

struct AgentRequest {
    std::string id;
    std::vector<std::string> models;
};

} // namespace

int main(int argc, char** argv) {
    std::string log_path;
    test::FakeAccount account;
    account.api_key = "kv-trial-service-key-5d1c0e";
    std::vector<AgentRequest> agents;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--log" && i + 1 < argc) {
            log_path = argv[++i];
        } else if (arg == "--api-key" && i + 1 < argc) {
            account.api_key = argv[++i];
        } else if (auto equals = arg.find('='); equals != std::string_view::npos && equals > 0) {
            AgentRequest agent{.id = std::string(arg.substr(0, equals))};
            std::string_view list = arg.substr(equals + 1);
            while (!list.empty()) {
                auto comma = list.find(',');
                agent.models.emplace_back(list.substr(0, comma));
                list =
                    comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
            agents.push_back(std::move(agent));
        } else {
            return usage();
        }
    }
    if (log_path.empty() || agents.empty()) {
        return usage();
    }

    try {
        // The port of the origin this program was built with, which the agents' files receive.
        const std::string origin = SERVICE_ORIGIN;
        const auto port =
            static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
        test::FakeService service(port);
        service.set_account(account);
        test::FakeModelApiOptions model_api;
        for (const auto& agent : agents) {
            model_api.models.insert(model_api.models.end(), agent.models.begin(),
                                    agent.models.end());
        }
        test::serve_model_api(service, model_api);

        if (auto set = credential_set(CRED_DEVICE_TOKEN, account.device_token); !set) {
            std::fprintf(stderr, "kavrel-agent-trial: %s\n", set.error().c_str());
            return 1;
        }
        (void)credential_set(CRED_DEVICE_EMAIL, account.email);
        CommandEnvironment environment;
        int failures = 0;
        for (const auto& agent : agents) {
            auto answer = run("configure_agent", {{"agentId", agent.id}, {"models", agent.models}},
                              environment);
            if (answer) {
                std::printf("configured %s: %s\n", agent.id.c_str(), answer->c_str());
            } else {
                std::printf("failed %s: %s\n", agent.id.c_str(), answer.error().c_str());
                ++failures;
            }
        }
        std::printf("ready\n");
        std::fflush(stdout);

        // Serve until the caller closes standard input.
        std::string line;
        while (std::getline(std::cin, line)) {
        }

        std::ofstream log(log_path, std::ios::trunc);
        for (const auto& request : service.requests()) {
            Json headers = Json::object();
            for (const auto& [name, value] : request.headers) {
                headers[lower(name)] = value;
            }
            log << Json{{"method", request.method},
                        {"path", request.path},
                        {"headers", headers},
                        {"body", request.body}}
                       .dump(-1, ' ', false, Json::error_handler_t::replace)
                << "\n";
        }
        log.close();
        std::fflush(stdout);
        // The local gateway and the fake service still hold connections the agents left open;
        // nothing more is to be kept, so the program ends here rather than waiting on them.
        std::_Exit(failures == 0 && log ? 0 : 1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kavrel-agent-trial: %s\n", e.what());
        return 1;
    }
}
