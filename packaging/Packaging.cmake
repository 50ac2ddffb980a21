# Installation and the Debian package (bash tools/package.sh builds it).
set(BRENLO_MAINTAINER "Production Test Engineering <test-engineering@example.com>"
  CACHE STRING "Maintainer named in the Debian package")

# Directories and files as Debian has them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS brenlo-fast-test brenlo-fast-test-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/brenlo-fast-test.desktop packaging/brenlo-fast-test-sim.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/brenlo-fast-test.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The installed README speaks only of installed files; the repository's README is for
# developers.
install(FILES packaging/README.md packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/station.ini.example packaging/70-brenlo-boards.rules
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The central database's roles, for the engineer who sets it up (see README).
install(FILES packaging/central-roles.sql DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Man pages and the changelog go compressed, as Debian asks: gzip -9n, so the same sources
# give the same bytes.
configure_file(packaging/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
set(BRENLO_COMPRESSED)
foreach(source packaging/brenlo-fast-test.1 packaging/brenlo-fast-test-sim.1
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Compressing ${name}" VERBATIM)
  list(APPEND BRENLO_COMPRESSED ${output})
endforeach()
add_custom_target(brenlo-compressed-docs ALL DEPENDS ${BRENLO_COMPRESSED})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/brenlo-fast-test.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/brenlo-fast-test-sim.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The one-copy lock's folder, writable only by root and the group brenlo; the postinst makes
# the group and the folder (README, "Setting up a station").
install(FILES packaging/brenlo-fast-test.tmpfiles DESTINATION lib/tmpfiles.d
  RENAME brenlo-fast-test.conf)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenlo-fast-test)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${BRENLO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRENLO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "production test tool for USB digital I/O boards")
set(CPACK_PACKAGE_DESCRIPTION
  "The operator window of a production test station: it detects a
reference board and a board under test joined by a cable, runs port
and stream tests between them and shows PASS or FAIL with a result log
and a detail log. brenlo-fast-test reaches the boards through the
board maker's device library, which is installed separately;
brenlo-fast-test-sim shows the same window on a simulated bench for
training and demonstrations.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its SQLite and PostgreSQL drivers and the SVG icon engine (for the window icon) as
# plugins, which the library scan cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst)
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", adduser")  # the postinst's addgroup
# Stripped programs, with their debug symbols in brenlo-fast-test-dbgsym (a .ddeb beside the
# package), as Debian ships them: the dbgsym step splits the symbols off and strips the
# programs itself, so they must reach it unstripped.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
include(CPack)
