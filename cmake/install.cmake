# What `cmake --install` puts in place besides the program: the manual, the
# desktop entry and the icon, each where the desktop looks for it.

set(VURN_HELP_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/src/info/help")
set(VURN_HELP_INSTALL_DIR "${CMAKE_INSTALL_DOCDIR}/help")

install(DIRECTORY "${VURN_HELP_SOURCE_DIR}/" DESTINATION "${VURN_HELP_INSTALL_DIR}")
install(FILES src/info/vurn.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

# The icon is drawn by the program's own code (src/info/icons.cpp); a small
# tool writes it as PNG files at build time, so the installed icon and the one
# in the window frames never drift apart.
add_executable(vurn_render_icons tools/render-icons.cpp)
target_link_libraries(vurn_render_icons PRIVATE vurn_info vurn_options)

set(VURN_ICON_SIZES 16 22 24 32 48 64 128 256)
set(VURN_ICON_DIR "${CMAKE_CURRENT_BINARY_DIR}/icons")
set(VURN_ICON_FILES)
foreach(size ${VURN_ICON_SIZES})
    list(APPEND VURN_ICON_FILES "${VURN_ICON_DIR}/vurn-${size}.png")
endforeach()
# The tool runs without a display; under the sanitizers the font library's
# lifetime allocations would otherwise fail the build as leaks.
add_custom_command(OUTPUT ${VURN_ICON_FILES}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:vurn_render_icons> "${VURN_ICON_DIR}" ${VURN_ICON_SIZES}
    DEPENDS vurn_render_icons
    COMMENT "Drawing the program icon"
    VERBATIM)
add_custom_target(vurn_icons ALL DEPENDS ${VURN_ICON_FILES})

foreach(size ${VURN_ICON_SIZES})
    install(FILES "${VURN_ICON_DIR}/vurn-${size}.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME vurn.png)
endforeach()
install(FILES "${VURN_ICON_DIR}/vurn-48.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/pixmaps" RENAME vurn.png)
