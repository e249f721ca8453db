# The application CorvaneGateway: its controller, forms and platform pieces
# as a library (so that tests can link them), and the program itself, placed
# in the bundle layout:
#   bundle/Contents/bin/CorvaneGateway
#   bundle/Contents/Resources/corvanehelper
#   bundle/Contents/Resources/CorvaneGateway/CorvaneGateway
find_package(Qt6 REQUIRED COMPONENTS Network)
add_library(corvane_app STATIC
    AccountTableModel.cpp AccountTableModel.h
    CorvaneController.cpp CorvaneController.h CorvaneController_p.h
    CorvaneControllerAccounts.cpp CorvaneControllerHealth.cpp CorvaneControllerImport.cpp CorvaneControllerSaving.cpp
    CorvaneControllerStartStop.cpp CorvaneControllerStartup.cpp
    AccountSheet.cpp AccountSheet.h
    MailLogView.cpp MailLogView.h
    forms/MainWindow.ui forms/AccountSheet.ui
    platform/Alerts.cpp platform/Alerts.h
    platform/Application.cpp platform/Application.h
    platform/FolderLookup.cpp platform/FolderLookup.h
    platform/IntervalSlider.cpp platform/IntervalSlider.h
    platform/SingleInstance.cpp platform/SingleInstance.h
    platform/PopUpMenu.cpp platform/PopUpMenu.h
)
target_include_directories(corvane_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# What Help > About names, and where Help > Documentation leads: the README
# installed beside the package's copyright file.
target_compile_definitions(corvane_app PRIVATE
    CORVANE_VERSION="${PROJECT_VERSION}"
    CORVANE_LICENSE="no licence yet: all rights reserved by the Corvane Gateway developers"
    CORVANE_DOCS_URL="file://${CMAKE_INSTALL_FULL_DATADIR}/doc/corvane-gateway/README.md")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane-gateway)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane-gateway/docs
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)
target_link_libraries(corvane_app PUBLIC corvane_core corvane_health corvane_platform corvane_tasks corvane_auth
    Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
# The preferences file's guard against a lost edit is the command line's own.
target_link_libraries(corvane_app PUBLIC corvane_operations)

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
# The machine-wide folders the application keeps its files in: the
# preferences folder owned by root and the administrators' group,
# group-writable; the one that holds the set-user-id helper root's alone.
install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        file(MAKE_DIRECTORY \"/Library/Preferences\" \"/Library/Application Support\")
        execute_process(COMMAND chown root:sudo \"/Library/Preferences\")
        execute_process(COMMAND chmod 2775 \"/Library/Preferences\")
        execute_process(COMMAND chown root:root \"/Library\" \"/Library/Application Support\")
        execute_process(COMMAND chmod go-w \"/Library\")
        execute_process(COMMAND chmod 00755 \"/Library/Application Support\")
        file(MAKE_DIRECTORY /private/var/root)
        execute_process(COMMAND chmod 0700 /private/var/root)
    endif()
")
