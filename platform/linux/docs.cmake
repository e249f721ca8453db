# SPDX-License-Identifier: GPL-3.0-or-later
# Documentation installed with the programs, the way Debian lays it out:
# every manual page of docs/man (section 1), and the package's copyright
# file and changelog; manual pages and changelog compressed with gzip -9n.
set(CORVANE_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CORVANE_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)

file(STRINGS ${CORVANE_DEBIAN_DIR}/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^corvane-gateway \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "platform/linux/debian/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()

file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.1)
set(compressed_man_pages)
foreach(source ${man_pages} ${CORVANE_DEBIAN_DIR}/changelog)
    get_filename_component(name ${source} NAME)
    set(out ${CORVANE_DOC_BUILD_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_DOC_BUILD_DIR}
        COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${source} ${out}
        DEPENDS ${source}
        VERBATIM)
    if(name STREQUAL changelog)
        set(compressed_changelog ${out})
    else()
        list(APPEND compressed_man_pages ${out})
    endif()
endforeach()
add_custom_target(corvane_docs ALL DEPENDS ${compressed_man_pages} ${compressed_changelog})

# The command line's package (component cli) holds the documentation; the
# window's package (component gui) holds the window's manual page and its
# documentation folder is a link to the command line's, which it depends on
# at the same version (Debian policy 12.5), so that the window's
# Help > Documentation finds the README under either name.
set(CORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/corvane-gateway-cli)
foreach(page ${compressed_man_pages})
    get_filename_component(name ${page} NAME)
    if(name STREQUAL "corvane-gateway.1.gz")
        if(CORVANE_BUILD_GUI)
            install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
        endif()
    else()
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
    endif()
endforeach()
install(FILES ${CORVANE_DEBIAN_DIR}/copyright ${compressed_changelog}
        DESTINATION ${CORVANE_DOC_DIR} COMPONENT cli)

# The README and the docs it links, for Help > Documentation and man pages alike.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CORVANE_DOC_DIR} COMPONENT cli)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CORVANE_DOC_DIR}/docs COMPONENT cli
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)

if(CORVANE_BUILD_GUI)
    # An earlier install left a folder there: the link replaces it.
    install(CODE "
        set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/corvane-gateway\")
        if(IS_DIRECTORY \"\${link}\" AND NOT IS_SYMLINK \"\${link}\")
            file(REMOVE_RECURSE \"\${link}\")
        endif()
        file(REMOVE \"\${link}\")
        get_filename_component(parent \"\${link}\" DIRECTORY)
        file(MAKE_DIRECTORY \"\${parent}\")
        file(CREATE_LINK corvane-gateway-cli \"\${link}\" SYMBOLIC)
        message(STATUS \"Installing: \${link}\")
    " COMPONENT gui)
endif()
