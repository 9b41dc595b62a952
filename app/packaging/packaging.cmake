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
set(CPACK_PACKAGE_DESCRIPTION "Kavrelon Desktop signs in to the Kavrelon service through the \
browser, provisions an API key and writes the service as a model provider into the settings of \
thirteen AI coding agents, backing up every file first. It detects, installs and launches the \
agents and runs a local gateway for Claude Desktop and Gemini CLI.")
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
