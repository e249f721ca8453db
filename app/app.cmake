# The application CorvaneGateway: its controller, forms and platform pieces
# as a library (so that tests can link them), and the program itself, placed
# in the bundle layout:
#   bundle/Contents/bin/CorvaneGateway
#   bundle/Contents/Resources/corvanehelper
#   bundle/Contents/Resources/CorvaneGateway/CorvaneGateway
add_library(corvane_app STATIC
    CorvaneController.cpp CorvaneController.h
    MailLogView.cpp MailLogView.h
    forms/MainWindow.ui forms/AccountSheet.ui
    platform/AlertPanel.cpp platform/AlertPanel.h
    platform/Application.cpp platform/Application.h
    platform/FolderLookup.cpp platform/FolderLookup.h
    platform/IntervalSlider.cpp platform/IntervalSlider.h
)
target_include_directories(corvane_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(corvane_app PUBLIC corvane_core corvane_health corvane_platform corvane_tasks corvane_auth
    Qt6::Core Qt6::Gui Qt6::Widgets)

add_executable(CorvaneGateway main.cpp)
target_link_libraries(CorvaneGateway PRIVATE corvane_app)
set_target_properties(CorvaneGateway PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CORVANE_BUNDLE_DIR}/Contents/bin)

# The helper and the startup-item folder (resources/resources.cmake) are
# built into the same bundle.
add_dependencies(CorvaneGateway corvanehelper corvaneinstall corvane_startup_item)

# Installed: /usr/lib/corvane-gateway with the same Contents/ layout, a
# launcher on the PATH and a desktop entry.
install(TARGETS CorvaneGateway RUNTIME DESTINATION ${CORVANE_INSTALL_BUNDLE_DIR}/Contents/bin)
install(TARGETS corvanehelper RUNTIME DESTINATION ${CORVANE_INSTALL_BUNDLE_DIR}/Contents/Resources)
install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvane-gateway\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"../${CORVANE_INSTALL_BUNDLE_DIR}/Contents/bin/CorvaneGateway\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link}\")
")
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/platform/corvane-gateway.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The machine-wide folders the application keeps its files in: owned by
# root and the administrators' group, group-writable.
install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        foreach(d \"/Library/Preferences\" \"/Library/Application Support\")
            file(MAKE_DIRECTORY \"\${d}\")
            execute_process(COMMAND chown root:sudo \"\${d}\")
            execute_process(COMMAND chmod 2775 \"\${d}\")
        endforeach()
        file(MAKE_DIRECTORY /private/var/root)
        execute_process(COMMAND chmod 0700 /private/var/root)
    endif()
")
