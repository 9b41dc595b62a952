# context_tests checks the asset table generated from a small fixture build output against the
# fixture's own files.
set(fixture "${CMAKE_CURRENT_SOURCE_DIR}/context/fixture_dist")
file(GLOB_RECURSE fixture_files CONFIGURE_DEPENDS "${fixture}/*")
kavrel_asset_table(kavrel_fixture_assets DIST "${fixture}"
    FUNCTION kavrel::test::fixture_asset_table DEPENDS ${fixture_files})
target_link_libraries(context_tests PRIVATE kavrel_fixture_assets)
target_compile_definitions(context_tests PRIVATE KAVREL_FIXTURE_DIST="${fixture}")
