# SPDX-License-Identifier: GPL-3.0-or-later
# Translations. `cmake --build <build> --target vurn_translation_template`
# writes translations/vurn.ts, the template of every text marked for
# translation in src/ (tr() and the .ui forms). Every translations/vurn_*.ts
# (vurn_de.ts, vurn_pt_BR.ts, ...) is compiled with the build and installed;
# the program loads the one of the user's language at start.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

set(VURN_TRANSLATIONS_SOURCE_DIR "${PROJECT_SOURCE_DIR}/translations")
set(VURN_TRANSLATIONS_BUILD_DIR "${PROJECT_BINARY_DIR}/translations")
set(VURN_TRANSLATIONS_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/vurn/translations")

add_custom_target(vurn_translation_template
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VURN_TRANSLATIONS_SOURCE_DIR}"
    COMMAND Qt6::lupdate -silent -locations relative -no-obsolete
            "${PROJECT_SOURCE_DIR}/src" -ts "${VURN_TRANSLATIONS_SOURCE_DIR}/vurn.ts"
    COMMENT "Writing the translation template translations/vurn.ts"
    VERBATIM)

file(GLOB VURN_TS_FILES CONFIGURE_DEPENDS "${VURN_TRANSLATIONS_SOURCE_DIR}/vurn_*.ts")
set(VURN_QM_FILES)
foreach(ts IN LISTS VURN_TS_FILES)
    get_filename_component(name "${ts}" NAME_WE)
    set(qm "${VURN_TRANSLATIONS_BUILD_DIR}/${name}.qm")
    add_custom_command(OUTPUT "${qm}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${VURN_TRANSLATIONS_BUILD_DIR}"
        COMMAND Qt6::lrelease -silent "${ts}" -qm "${qm}"
        DEPENDS "${ts}"
        COMMENT "Compiling the translation ${name}"
        VERBATIM)
    list(APPEND VURN_QM_FILES "${qm}")
endforeach()
add_custom_target(vurn_translations ALL DEPENDS ${VURN_QM_FILES})
if(VURN_QM_FILES)
    install(FILES ${VURN_QM_FILES} DESTINATION "${VURN_TRANSLATIONS_INSTALL_DIR}")
endif()
