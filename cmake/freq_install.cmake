# What `cmake --install` puts where, and the Debian package made from it.
#
#   PREFIX/bin                      freqdoor freqimp moxeread freqcfg
#   PREFIX/share/freq-moxel         MOXETAPE.DOC and the door's screen files
#   PREFIX/share/freq-moxel/examples  configuration text, msg.txt, cron,
#                                   systemd and binkd examples
#   PREFIX/share/man/man1           the programs' manual pages (gzipped)
#   PREFIX/share/doc/freq-moxel     README, copyright, changelog
#
# The programs learn their version and the installed share directory from
# here: moxeread falls back to the installed guide.
include(GNUInstallDirs)

set(FREQ_SHARE_SUBDIR ${CMAKE_INSTALL_DATADIR}/freq-moxel)
set(FREQ_DOC_SUBDIR ${CMAKE_INSTALL_DATADIR}/doc/freq-moxel)
if(IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
  set(FREQ_SHARE_FULL_DIR "${CMAKE_INSTALL_DATADIR}/freq-moxel")
else()
  set(FREQ_SHARE_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/freq-moxel")
endif()

set(freq_programs freqdoor freqimp moxeread freqcfg)
foreach(program ${freq_programs})
  target_compile_definitions(${program} PRIVATE
      FREQ_VERSION="${PROJECT_VERSION}" FREQ_SHARE_DIR="${FREQ_SHARE_FULL_DIR}")
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(FILES ${CMAKE_SOURCE_DIR}/MOXETAPE.DOC DESTINATION ${FREQ_SHARE_SUBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/share/ DESTINATION ${FREQ_SHARE_SUBDIR}
        FILES_MATCHING PATTERN "*.ANS" PATTERN "*.RIP"
        PATTERN "examples" EXCLUDE)
# The examples name the programs as the Debian package installs them
# (/usr/bin/...); an install elsewhere gets them with its own bin directory.
file(GLOB freq_examples CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/share/examples/*)
foreach(example ${freq_examples})
  get_filename_component(name ${example} NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${example})
  file(READ ${example} text)
  set(installed ${example})
  # Only text that names a program is rewritten (CMake's file(READ) is no
  # byte-exact copy: msg.txt, with its CR line ends, goes as it is).
  if(text MATCHES "/usr/bin/freq")
    string(REPLACE "/usr/bin/freq" "${CMAKE_INSTALL_FULL_BINDIR}/freq" text "${text}")
    set(installed ${CMAKE_BINARY_DIR}/examples/${name})
    file(WRITE ${installed} "${text}")
  endif()
  if(name STREQUAL "freqimp-after-session")
    install(PROGRAMS ${installed} DESTINATION ${FREQ_SHARE_SUBDIR}/examples)
  else()
    install(FILES ${installed} DESTINATION ${FREQ_SHARE_SUBDIR}/examples)
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${FREQ_DOC_SUBDIR})

# Manual pages and the Debian changelog go out gzipped without a time stamp
# (gzip -n), so two builds of one tree give the same bytes.
find_program(FREQ_GZIP gzip REQUIRED)
file(GLOB freq_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
set(freq_gzipped)
# The pages name the Debian package's share directory; a build for another
# prefix gets its own.
# (a long prefix may break after each slash instead of overrunning the line).
string(REPLACE "-" "\\-" freq_share_in_man "${FREQ_SHARE_FULL_DIR}")
string(REPLACE "/" "/\\:" freq_share_in_man "${freq_share_in_man}")
foreach(page ${freq_man_pages})
  get_filename_component(name ${page} NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  file(READ ${page} text)
  string(REPLACE "/usr/share/freq\\-moxel" "${freq_share_in_man}" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/man/${name} "${text}")
  set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
      COMMAND ${FREQ_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/man/${name} > ${out}
      DEPENDS ${CMAKE_BINARY_DIR}/man/${name} VERBATIM)
  list(APPEND freq_gzipped ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(FREQ_DEB_RELEASE 1)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in
               ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${FREQ_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog.Debian > ${changelog_gz}
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian VERBATIM)
install(FILES ${changelog_gz} DESTINATION ${FREQ_DOC_SUBDIR})
add_custom_target(freq_install_files ALL DEPENDS ${freq_gzipped} ${changelog_gz})

# The Debian package: `./package.sh` configures a tree for /usr and runs
# cpack on it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME freq-moxel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file requests for the callers of a FidoNet BBS")
# The synopsis is the summary above; CPack indents each line of the body.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Callers pick files from the lists of other FidoNet systems inside a door,
the requests go out as netmail (and, for binkd, as BSO request files), and
each file is delivered to the caller who asked for it once the mailer has
received it.

The package holds the door (freqdoor), the import utility run after mail
sessions (freqimp), the guide reader (moxeread) and the configuration tool
(freqcfg), with the guide, the door's screen files and examples for cron,
systemd and binkd.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "FREQ MOXEL developers <freq-moxel@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${FREQ_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs need, as dpkg-shlibdeps (dpkg-dev) finds them;
# without it, the C and C++ run-time libraries by name.
find_program(FREQ_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FREQ_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "freq-moxel@example.org")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
