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

install(FILES ${compressed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CORVANE_DEBIAN_DIR}/copyright ${compressed_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane-gateway)

# The README and the docs it links, for Help > Documentation and man pages alike.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane-gateway)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane-gateway/docs
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)
