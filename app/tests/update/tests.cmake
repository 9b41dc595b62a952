# kavrel-update-download: one installer download in a process of its own, for the tests of two
# copies of the program downloading at once and of a download that is killed or fills the disk.
add_executable(kavrel-update-download "${dir}/update_download_main.cpp")
target_link_libraries(kavrel-update-download PRIVATE kavrel kavrel_warnings)
target_compile_options(kavrel-update-download PRIVATE -include utility)
add_dependencies(update_tests kavrel-update-download)
target_compile_definitions(update_tests PRIVATE
    KAVREL_UPDATE_DOWNLOAD_PROGRAM="$<TARGET_FILE:kavrel-update-download>")
