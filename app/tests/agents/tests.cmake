# kavrel-agent-trial: the configure path for the real agents of scripts/test.d/48-real-agents.sh,
# linked with its own service origin: the fake service it starts on this port.
set(KAVREL_AGENT_TRIAL_PORT 18091 CACHE STRING
    "Port of the fake service that kavrel-agent-trial serves and configures the agents with")
set(agent_trial_origin "${CMAKE_CURRENT_BINARY_DIR}/generated/service_origin_agent_trial.cpp")
kavrel_service_origin_source("${agent_trial_origin}" "http://127.0.0.1:${KAVREL_AGENT_TRIAL_PORT}")
add_executable(kavrel-agent-trial "${dir}/trial/agent_trial_main.cpp" "${agent_trial_origin}")
target_link_libraries(kavrel-agent-trial PRIVATE kavrel_test_support kavrel_warnings)
target_compile_options(kavrel-agent-trial PRIVATE -include utility)

# kavrel-other-program: another program that changes an agent's file while a run configures it.
add_executable(kavrel-other-program "${dir}/other_program_main.cpp")
target_link_libraries(kavrel-other-program PRIVATE kavrel_warnings)
add_dependencies(agents_tests kavrel-other-program)
target_compile_definitions(agents_tests PRIVATE
    KAVREL_OTHER_PROGRAM="$<TARGET_FILE:kavrel-other-program>")

# kavrel-second-install: another install of the app (its own program file) that configures Codex
# beside a test.
add_executable(kavrel-second-install "${dir}/second_install_main.cpp")
target_link_libraries(kavrel-second-install PRIVATE kavrel kavrel_warnings)
target_compile_options(kavrel-second-install PRIVATE -include utility)
add_dependencies(agents_tests kavrel-second-install)
target_compile_definitions(agents_tests PRIVATE
    KAVREL_SECOND_INSTALL="$<TARGET_FILE:kavrel-second-install>")
