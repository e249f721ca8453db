# SPDX-License-Identifier: GPL-3.0-or-later
# What a desktop and a software centre read about the window (component
# gui): the AppStream metadata in /usr/share/metainfo and the application
# icon in the hicolor theme, the scalable SVG and PNG renders of it in every
# size a desktop asks for. The PNGs are rendered from the SVG at build time
# with rsvg-convert, so they always show the same drawing. The desktop entry
# itself is installed with the program (src/gui/CMakeLists.txt).
if(NOT CORVANE_BUILD_GUI)
    return()
endif()
set(CORVANE_APP_ID io.github.corvane.gateway)
set(CORVANE_DESKTOP_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/desktop)
set(CORVANE_ICON_SIZES 16 22 24 32 48 64 128 256)
set(CORVANE_ICON_BUILD_DIR ${CMAKE_BINARY_DIR}/icons)

find_program(CORVANE_RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_svg ${CORVANE_DESKTOP_SOURCE_DIR}/${CORVANE_APP_ID}.svg)
set(icon_pngs)
foreach(size ${CORVANE_ICON_SIZES})
    set(dir ${CORVANE_ICON_BUILD_DIR}/${size}x${size}/apps)
    set(png ${dir}/${CORVANE_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CORVANE_RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png} ${icon_svg}
        DEPENDS ${icon_svg}
        VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT gui)
endforeach()
add_custom_target(corvane_icons ALL DEPENDS ${icon_pngs})

install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)
install(FILES ${CORVANE_DESKTOP_SOURCE_DIR}/${CORVANE_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)
