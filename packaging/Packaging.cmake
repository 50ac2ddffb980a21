# Installation. debian/ makes the Debian package of it (bash tools/package.sh builds it); the
# copyright file and the changelog come from there.

# Directories and files as Debian has them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS brenlo-fast-test brenlo-fast-test-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/brenlo-fast-test.desktop packaging/brenlo-fast-test-sim.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/brenlo-fast-test.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# What software centres show of the two programs (AppStream).
install(FILES packaging/local.brenlo.FastTest.metainfo.xml packaging/local.brenlo.FastTestSim.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The installed README speaks only of installed files; the repository's README and docs/ are for
# developers.
install(FILES packaging/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/station.ini.example packaging/70-brenlo-boards.rules
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The central database's roles, for the engineer who sets it up (see docs/central.md).
install(FILES packaging/central-roles.sql DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Man pages go compressed, as Debian asks: gzip -9n, so the same sources give the same bytes.
set(BRENLO_COMPRESSED)
foreach(source packaging/brenlo-fast-test.1 packaging/brenlo-fast-test-sim.1)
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
# The one-copy lock's folder, writable only by root and the group brenlo; the postinst makes
# the group, then the folder (docs/station-setup.md).
install(FILES packaging/brenlo-fast-test.tmpfiles DESTINATION lib/tmpfiles.d
  RENAME brenlo-fast-test.conf)
