# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts in place besides the program: the manual, the
# desktop entry, the FileSet files' MIME type, the AppStream metadata, the man
# page and the icon, each where the desktop and Debian's tools look for it.

# The desktop entry, the AppStream component and the program's own name for
# the desktop (QGuiApplication::desktopFileName) are one identifier.
set(VURN_APP_ID "org.example.vurn")
# The release date that goes with PROJECT_VERSION into the AppStream
# metadata and the man page.
set(VURN_RELEASE_DATE "2026-12-22")
target_compile_definitions(vurn_options INTERFACE VURN_DESKTOP_ID="${VURN_APP_ID}")

# The manual goes under share/vurn, not share/doc: Debian lets a system drop
# everything under share/doc, and Help must keep working there.
set(VURN_HELP_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/src/info/help")
set(VURN_HELP_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/vurn/help")
install(DIRECTORY "${VURN_HELP_SOURCE_DIR}/" DESTINATION "${VURN_HELP_INSTALL_DIR}")

# The program looks for its manual beside itself first, so that an installed
# tree still finds it after being moved; then in help/ next to the program,
# where the build puts a copy so that a build that was never installed has
# its help; then at the configured place.
file(RELATIVE_PATH VURN_HELP_RELATIVE
    "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}/vurn/help/index.html")
target_compile_definitions(vurn_options INTERFACE
    VURN_HELP_INSTALLED="${CMAKE_INSTALL_FULL_DATADIR}/vurn/help/index.html"
    VURN_HELP_RELATIVE="${VURN_HELP_RELATIVE}")
file(GLOB VURN_HELP_FILES CONFIGURE_DEPENDS "${VURN_HELP_SOURCE_DIR}/*")
set(VURN_HELP_STAMP "${CMAKE_CURRENT_BINARY_DIR}/help.stamp")
add_custom_command(OUTPUT "${VURN_HELP_STAMP}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "$<TARGET_FILE_DIR:vurn>/help"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${VURN_HELP_SOURCE_DIR}" "$<TARGET_FILE_DIR:vurn>/help"
    COMMAND ${CMAKE_COMMAND} -E touch "${VURN_HELP_STAMP}"
    DEPENDS ${VURN_HELP_FILES}
    COMMENT "Copying the manual beside the program"
    VERBATIM)
add_custom_target(vurn_help ALL DEPENDS "${VURN_HELP_STAMP}")

install(FILES src/info/${VURN_APP_ID}.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
# The FileSet files' type, which the desktop entry opens; the desktop's MIME
# database is rebuilt from share/mime/packages (Debian's shared-mime-info does
# it by a trigger when the package is installed).
install(FILES src/filesets/fileset-mime.xml DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages"
    RENAME "${VURN_APP_ID}.xml")

configure_file(docs/vurn.metainfo.xml.in "${CMAKE_CURRENT_BINARY_DIR}/${VURN_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${VURN_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

configure_file(docs/vurn.1.in "${CMAKE_CURRENT_BINARY_DIR}/vurn.1" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/vurn.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The program icon: the SVG the windows use, as the scalable icon, and the
# same drawing at the fixed sizes for desktops that take only pixels.
install(FILES resources/icons/vurn.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES "resources/hicolor/${size}x${size}/vurn.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES resources/hicolor/48x48/vurn.png DESTINATION "${CMAKE_INSTALL_DATADIR}/pixmaps")
