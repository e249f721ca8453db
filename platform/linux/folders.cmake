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
