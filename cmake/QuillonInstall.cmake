# What `cmake --install` puts where, in the GNU layout: both programs (and the
# one their repair processes run), the user
# manual, the desktop entry, icons and metadata, the manual pages, the bash
# completion and the documents a Debian package carries. The Debian package
# (QuillonPackage.cmake) installs exactly this under /usr.
include(GNUInstallDirs)

set(QUILLON_PACKAGE_NAME quillon-photo-repair)
set(QUILLON_APP_ID app.quillon.PhotoRepair)
set(QUILLON_MAINTAINER "Quillon <support@quillon.app>")
set(QUILLON_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QUILLON_PACKAGE_NAME})
set(QUILLON_MANUAL_DIR ${CMAKE_INSTALL_DATADIR}/${QUILLON_PACKAGE_NAME}/manual)
set(_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(_generated ${CMAKE_BINARY_DIR}/packaging)

# The program looks for its manual next to itself, then in
# ../share/quillon-photo-repair/manual/ from its own folder.
file(RELATIVE_PATH _manual_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/${QUILLON_PACKAGE_NAME}/manual)
if(NOT _manual_from_bin STREQUAL "../share/${QUILLON_PACKAGE_NAME}/manual")
    message(WARNING "With this BINDIR and DATADIR the installed program does not find its manual "
                    "(it looks in ../share/${QUILLON_PACKAGE_NAME}/manual from its folder)")
endif()

install(TARGETS quillon-photo-repair quillon-repair RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program the repair processes run: not for users, so not on the PATH.
# Both programs look for it next to themselves, then in
# ../libexec/quillon/ from their own folder.
file(RELATIVE_PATH _process_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/quillon)
if(NOT _process_from_bin STREQUAL "../libexec/quillon")
    message(WARNING "With this BINDIR and LIBEXECDIR the installed programs do not find quillon-repair-process "
                    "(they look in ../libexec/quillon from their folder)")
endif()
install(TARGETS quillon-repair-process RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quillon)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/manual/ DESTINATION ${QUILLON_MANUAL_DIR})

# Menu entry, "Open with" and software centres.
install(FILES ${_packaging}/${QUILLON_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
configure_file(${_packaging}/${QUILLON_APP_ID}.metainfo.xml.in ${_generated}/${QUILLON_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_generated}/${QUILLON_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${_packaging}/quillon-repair.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillon-repair)

# Manual pages, compressed (without a time stamp, so the same build gives the
# same bytes). quillon-repair(1) is made from the tool's own --help and
# --version by help2man; quillon-photo-repair(1) is written by hand.
find_program(QUILLON_HELP2MAN help2man)
find_program(QUILLON_GZIP gzip)
configure_file(${_packaging}/quillon-photo-repair.1.in ${_generated}/quillon-photo-repair.1 @ONLY)
set(_man_pages ${_generated}/quillon-photo-repair.1)
if(QUILLON_HELP2MAN)
    # A sanitizer build's leak report at exit would fail the build here.
    add_custom_command(OUTPUT ${_generated}/quillon-repair.1
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                ${QUILLON_HELP2MAN} --no-info --include ${_packaging}/quillon-repair.h2m
                "--name=repair damaged photo files from the command line"
                --output ${_generated}/quillon-repair.1 $<TARGET_FILE:quillon-repair>
        DEPENDS quillon-repair ${_packaging}/quillon-repair.h2m
        COMMENT "Writing the manual page quillon-repair(1) with help2man"
        VERBATIM)
    list(APPEND _man_pages ${_generated}/quillon-repair.1)
else()
    message(STATUS "help2man not found: the manual page quillon-repair(1) is not made")
endif()
set(_installed_man_pages)
foreach(_page IN LISTS _man_pages)
    if(QUILLON_GZIP)
        add_custom_command(OUTPUT ${_page}.gz
            COMMAND ${QUILLON_GZIP} -9 -n -c ${_page} > ${_page}.gz
            DEPENDS ${_page}
            VERBATIM)
        list(APPEND _installed_man_pages ${_page}.gz)
    else()
        list(APPEND _installed_man_pages ${_page})
    endif()
endforeach()
add_custom_target(quillon-man-pages ALL DEPENDS ${_installed_man_pages})
install(FILES ${_installed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The documents: copyright, the changelog (in Debian's form, dated from
# QUILLON_RELEASE_DATE), the README and the job array example.
execute_process(COMMAND date -u -R -d "${QUILLON_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE QUILLON_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _date_status ERROR_QUIET)
if(NOT _date_status EQUAL 0)
    set(QUILLON_RELEASE_DATE_RFC2822 "${QUILLON_RELEASE_DATE}")
endif()
configure_file(${_packaging}/changelog.in ${_generated}/changelog @ONLY)
set(_changelog ${_generated}/changelog)
if(QUILLON_GZIP)
    add_custom_command(OUTPUT ${_generated}/changelog.gz
        COMMAND ${QUILLON_GZIP} -9 -n -c ${_generated}/changelog > ${_generated}/changelog.gz
        DEPENDS ${_generated}/changelog
        VERBATIM)
    add_custom_target(quillon-changelog ALL DEPENDS ${_generated}/changelog.gz)
    set(_changelog ${_generated}/changelog.gz)
endif()
install(FILES ${_packaging}/copyright ${_changelog} DESTINATION ${QUILLON_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${QUILLON_DOC_DIR})
install(FILES ${_packaging}/examples/quillon-repair-array.sbatch DESTINATION ${QUILLON_DOC_DIR}/examples)
