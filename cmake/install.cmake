# What `cmake --install` puts in place besides the program: the manual, the
# desktop entry and the icon, each where the desktop looks for it.

set(VURN_HELP_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/src/info/help")
set(VURN_HELP_INSTALL_DIR "${CMAKE_INSTALL_DOCDIR}/help")

install(DIRECTORY "${VURN_HELP_SOURCE_DIR}/" DESTINATION "${VURN_HELP_INSTALL_DIR}")
install(FILES src/info/vurn.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

# The program icon: the SVG the windows use, as the scalable icon, and the
# same drawing at the fixed sizes for desktops that take only pixels.
install(FILES resources/icons/vurn.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES "resources/hicolor/${size}x${size}/vurn.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES resources/hicolor/48x48/vurn.png DESTINATION "${CMAKE_INSTALL_DATADIR}/pixmaps")
