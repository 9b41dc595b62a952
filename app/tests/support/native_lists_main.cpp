// kavrel-native-lists: the native side's lists that the web UI keeps its own copies of, as JSON,
// read from the tables themselves: the commands with their argument keys and kinds (the page's
// command client calls them), and the agents with the APIs they speak, whether they go through
// the local gateway and whether they take one model only, and the most models Claude Code takes
// (the page's model rules and configure texts). The build writes it to
// native-lists.json in the build folder; the UI's test compares the page's lists with it.
//
//   kavrel-native-lists [OUTPUT]     (standard output without OUTPUT)
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "agents/agent_table.h"
#include "agents/claude_code.h"
#include "app/commands.h"
#include "lib/json.h"

namespace {

using kavrel::Json;

std::string_view kind_name(kavrel::ArgKind kind) {
    switch (kind) {
    case kavrel::ArgKind::text:
        return "text";
    case kavrel::ArgKind::optional_text:
        return "optional text";
    case kavrel::ArgKind::text_list:
        return "text list";
    case kavrel::ArgKind::any:
        return "any";
    }
    return "?";
}

Json native_lists() {
    Json commands = Json::array();
    for (std::string_view name : kavrel::command_names()) {
        Json args = Json::array();
        for (const kavrel::ArgSpec& arg : kavrel::command_args(name)) {
            args.push_back({{"key", arg.key}, {"kind", kind_name(arg.kind)}});
        }
        commands.push_back({{"name", name}, {"args", std::move(args)}});
    }
    Json agents = Json::array();
    for (const kavrel::AgentRow& row : kavrel::agent_table()) {
        Json protocols = Json::array();
        for (std::string_view protocol : row.protocols) {
            protocols.push_back(protocol);
        }
        agents.push_back({{"id", row.id},
                          {"name", row.name},
                          {"protocols", std::move(protocols)},
                          {"usesGateway", row.uses_gateway},
                          {"singleModel", row.single_model}});
    }
    return {{"commands", std::move(commands)},
            {"agents", std::move(agents)},
            {"claudeCodeModelLimit", kavrel::CLAUDE_CODE_MODEL_SLOTS}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: kavrel-native-lists [OUTPUT]\n");
        return 2;
    }
    const std::string text = native_lists().dump(2) + "\n";
    if (argc == 1) {
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "kavrel-native-lists: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
