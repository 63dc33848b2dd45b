# Installation and packages for both programs. Unix: the programs, their manual pages,
# the engine's library with its header and a pkg-config file, as a Debian package.
# DOS family: a zip of the two programs, the README and its pages.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS indro indro-fmt RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS indro indro-fmt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Beside indro-fmt, where git finds it as "git indro-fmt".
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/fmt/git-indro-fmt DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The editor integrations where Debian's vim and Emacs look for add-ons.
  install(FILES ${PROJECT_SOURCE_DIR}/editors/indro-fmt.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/addons/plugin)
  install(FILES ${PROJECT_SOURCE_DIR}/editors/indro-fmt.el DESTINATION ${CMAKE_INSTALL_DATADIR}/emacs/site-lisp)
  install(TARGETS indro_static indro_shared ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/indro/indro.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/indro)
  install(FILES ${PROJECT_SOURCE_DIR}/man/indro.1 ${PROJECT_SOURCE_DIR}/man/indro-fmt.1
          ${PROJECT_SOURCE_DIR}/man/git-indro-fmt.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR}/examples DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The .pc file names its directories relative to its own place, so that the same
  # file is right under any prefix, a staging directory included.
  file(RELATIVE_PATH INDRO_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/indro.pc.in ${PROJECT_BINARY_DIR}/indro.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/indro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  # The shared library: a shlibs file and the ldconfig trigger.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # git indro-fmt is a Python 3 script over git; the programs need neither.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git, python3")
endif()

set(CPACK_PACKAGE_NAME indro)
set(CPACK_PACKAGE_VENDOR "indro developers")
set(CPACK_PACKAGE_CONTACT "indro developers <indro-devel@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Re-indents C, C++ and Java source files")
set(CPACK_PACKAGE_DESCRIPTION "indro re-indents one source file in place and keeps a backup;\nindro-fmt is a filter, checker and batch formatter with the same layout.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
