# The Debian package "kavrelon-desktop": the program, its desktop entry, its icons and its AppStream
# metadata, built by CPack (`cpack` in a build folder with the window; scripts/package.sh for a
# release package). Included by app/CMakeLists.txt when the window is built.
#
# The icons are rendered from one drawing (kavrelon-desktop.svg) at build time with rsvg-convert;
# without it the program builds, but the package cannot be made.

set(KAVREL_APP_ID "com.kavrelon.desktop")
set(KAVREL_EXECUTABLE "kavrel-desktop")
set(packaging_dir "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(packaging_out "${CMAKE_CURRENT_BINARY_DIR}/packaging")

configure_file("${packaging_dir}/${KAVREL_APP_ID}.desktop.in"
    "${packaging_out}/${KAVREL_APP_ID}.desktop" @ONLY)
configure_file("${packaging_dir}/${KAVREL_APP_ID}.metainfo.xml.in"
    "${packaging_out}/${KAVREL_APP_ID}.metainfo.xml" @ONLY)

install(TARGETS kavrel-desktop RUNTIME DESTINATION bin)
set(doc_dir "share/doc/kavrelon-desktop")

# The copyright file, generated when the program is built: its own licence, every package of
# the web page embedded in it (from the UI's lockfile, when the page is built from ui/) and the
# header-only libraries compiled into it (from their Debian packages' copyright files).
set(copyright_args --program "${packaging_dir}/program-license.txt")
set(copyright_depends "${packaging_dir}/program-license.txt")
if(DEFINED ui_stamp)
    list(APPEND copyright_args --lockfile "${PROJECT_SOURCE_DIR}/ui/package-lock.json"
        --node-modules "${PROJECT_SOURCE_DIR}/ui/node_modules")
    list(APPEND copyright_depends "${PROJECT_SOURCE_DIR}/ui/package-lock.json" "${ui_stamp}")
endif()
# kavrel_compiled_library(<name> <header> <files pattern>): a library whose headers are compiled
# in, described by the Debian package that owns <header>.
function(kavrel_compiled_library name header pattern)
    execute_process(COMMAND dpkg-query -S "${header}" OUTPUT_VARIABLE owner
        RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "^([^:]+).*" "\\1" package "${owner}")
    if(NOT failed)
        execute_process(COMMAND dpkg-query -W "-f=\${Version}" "${package}" OUTPUT_VARIABLE version
            RESULT_VARIABLE failed ERROR_QUIET)
    endif()
    set(copyright "/usr/share/doc/${package}/copyright")
    if(failed OR NOT EXISTS "${copyright}")
        message(WARNING "${header} belongs to no Debian package: ${name} is missing from the "
            "package's copyright file")
        return()
    endif()
    set(copyright_args ${copyright_args} --library
        "${name}|${package} ${version}|${pattern}|${copyright}" PARENT_SCOPE)
    set(copyright_depends ${copyright_depends} "${copyright}" PARENT_SCOPE)
endfunction()
get_target_property(json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
list(GET json_includes 0 json_include)
kavrel_compiled_library("JSON for Modern C++" "${json_include}/nlohmann/json.hpp"
    "${json_include}/nlohmann/*")
kavrel_compiled_library("Boost (Asio, Beast)" "${Boost_INCLUDE_DIRS}/boost/version.hpp"
    "${Boost_INCLUDE_DIRS}/boost/*")
add_custom_command(OUTPUT "${packaging_out}/copyright"
    COMMAND copyright_gen "${packaging_out}/copyright" ${copyright_args}
    DEPENDS copyright_gen ${copyright_depends}
    COMMENT "Writing the package's copyright file"
    VERBATIM)

# The Debian changelog (kept by hand beside this file; its newest entry is this version) and the
# manual page, both compressed as Debian wants them (gzip -9, no name or time stamp).
file(STRINGS "${packaging_dir}/changelog" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^kavrelon-desktop \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "app/packaging/changelog needs an entry for ${PROJECT_VERSION} at the top")
endif()
configure_file("${packaging_dir}/kavrel-desktop.1.in" "${packaging_out}/kavrel-desktop.1" @ONLY)
add_custom_command(OUTPUT "${packaging_out}/changelog.gz" "${packaging_out}/kavrel-desktop.1.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${packaging_dir}/changelog" "${packaging_out}/changelog"
    COMMAND gzip -9nf "${packaging_out}/changelog"
    COMMAND gzip -9nfk "${packaging_out}/kavrel-desktop.1"
    DEPENDS "${packaging_dir}/changelog" "${packaging_out}/kavrel-desktop.1"
    COMMENT "Compressing the changelog and the manual page"
    VERBATIM)
add_custom_target(kavrel_package_docs ALL DEPENDS "${packaging_out}/copyright"
    "${packaging_out}/changelog.gz" "${packaging_out}/kavrel-desktop.1.gz")
if(TARGET kavrel_ui_build)
    add_dependencies(kavrel_package_docs kavrel_ui_build)
endif()
install(FILES "${packaging_out}/copyright" "${packaging_out}/changelog.gz" DESTINATION "${doc_dir}")
install(FILES "${packaging_out}/kavrel-desktop.1.gz" DESTINATION share/man/man1)
install(FILES "${packaging_out}/${KAVREL_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${packaging_out}/${KAVREL_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${packaging_dir}/kavrelon-desktop.svg"
    DESTINATION share/icons/hicolor/scalable/apps RENAME "${KAVREL_APP_ID}.svg")

find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    set(icon_outputs "")
    foreach(size 16 24 32 48 64 128 256 512)
        set(icon "${packaging_out}/icons/${size}x${size}/${KAVREL_APP_ID}.png")
        add_custom_command(OUTPUT "${icon}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${packaging_out}/icons/${size}x${size}"
            COMMAND "${RSVG_CONVERT}" --width ${size} --height ${size} --format png
                --output "${icon}" "${packaging_dir}/kavrelon-desktop.svg"
            DEPENDS "${packaging_dir}/kavrelon-desktop.svg"
            COMMENT "Rendering the ${size} px application icon"
            VERBATIM)
        list(APPEND icon_outputs "${icon}")
        install(FILES "${icon}" DESTINATION "share/icons/hicolor/${size}x${size}/apps")
    endforeach()
    add_custom_target(kavrel_icons ALL DEPENDS ${icon_outputs})
else()
    message(WARNING "rsvg-convert not found (Debian package librsvg2-bin): no icons, no package")
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kavrelon-desktop")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kavrelon")
set(CPACK_PACKAGE_CONTACT "Kavrelon <support@kavrelon.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Connect your AI coding agents to the Kavrelon service")
# The long description, wrapped as Debian wants it (lines under 80 columns).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Kavrelon Desktop signs in to the Kavrelon service through the browser,"
    "provisions an API key and writes the service as a model provider into the"
    "settings of thirteen AI coding agents, backing up every file first. It"
    "detects, installs and launches the agents and runs a local gateway for"
    "Claude Desktop and Gemini CLI.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SERVICE_ORIGIN}")
# Shared libraries as dpkg-shlibdeps finds them in the program, plus what it starts or reads at run
# time: xdg-open for the browser and for opening a downloaded package, the system's certificates
# for TLS, and fonts that cover the Chinese and Japanese texts of the interface.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "xdg-utils, ca-certificates, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-inter")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
