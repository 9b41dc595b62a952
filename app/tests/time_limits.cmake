# CTest's time limits of the native tests, read by ctest itself each time it runs (each folder's
# CTestTestfile includes a short script that calls kavrel_time_limit), not fixed when the build is
# configured: a test's limit is its base limit times KAVREL_TIME_SCALE as ctest finds it in its
# environment (a whole number of 1 or more, else 1), so each run of ctest follows the scale of
# that moment, as the tests' own waits do.

set(kavrel_time_scale 1)
if("$ENV{KAVREL_TIME_SCALE}" MATCHES "^[1-9][0-9]*$")
    set(kavrel_time_scale "$ENV{KAVREL_TIME_SCALE}")
endif()

# kavrel_time_limit(<seconds> <test>...): the named tests may run <seconds> times the scale.
function(kavrel_time_limit seconds)
    if(ARGN)
        math(EXPR limit "${seconds} * ${kavrel_time_scale}")
        set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${limit})
    endif()
endfunction()
