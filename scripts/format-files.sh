# The files of ours that scripts/format.sh formats and scripts/format-check.sh checks (sourced by
# both, from the repository root). app/tests/context/fixture_dist/ is not ours to format: it
# stands in for the web UI's build output.

cpp_files() {
    git ls-files -co --exclude-standard -- 'app/*.h' 'app/*.cpp' |
        while read -r f; do [ -f "$f" ] && echo "$f"; done
}

# JavaScript, wherever it is: the UI's sources, tests, scripts and configs, the journeys and
# benchmark scripts under app/, and the test command's scripts under scripts/.
eslint_files() {
    git ls-files -co --exclude-standard -- '*.js' '*.jsx' '*.mjs' '*.cjs' \
        ':!:app/tests/context/fixture_dist/*' |
        while read -r f; do [ -f "$f" ] && echo "$f"; done
}

prettier_files() {
    eslint_files
    git ls-files -co --exclude-standard -- 'ui/*.css' 'ui/*.html' |
        while read -r f; do [ -f "$f" ] && echo "$f"; done
}

PRETTIER_CACHE=ui/node_modules/.cache/prettier/.prettier-cache
ESLINT_CACHE=ui/node_modules/.cache/eslint/

ui_tools_present() {
    [ -x ui/node_modules/.bin/prettier ] && [ -x ui/node_modules/.bin/eslint ]
}
