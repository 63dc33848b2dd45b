# Run by cpack after the packages are made: gives each -dbgsym package the form Debian's
# own have. CPack lists its files in md5sums by their paths in the staging directory,
# which dpkg cannot check, and gives it no documentation directory; here md5sums is
# written again from the package's own files and /usr/share/doc/PKG-dbgsym becomes a
# link to the documentation of PKG, on which the package depends at its version.
find_program(DPKG_DEB dpkg-deb)
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT file MATCHES "\\.ddeb$")
    continue()
  endif()
  if(NOT DPKG_DEB)
    message(FATAL_ERROR "dpkg-deb is needed to finish ${file}")
  endif()
  set(dir ${file}.tree)
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${file} ${dir} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${DPKG_DEB} --field ${file} Package
                  OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" parent "${package}")

  file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/usr/*)
  list(SORT members)
  set(sums "")
  foreach(m IN LISTS members)
    file(MD5 ${dir}/${m} sum)
    string(APPEND sums "${sum}  ${m}\n")
  endforeach()
  file(WRITE ${dir}/DEBIAN/md5sums "${sums}")

  file(MAKE_DIRECTORY ${dir}/usr/share/doc)
  file(CREATE_LINK ${parent} ${dir}/usr/share/doc/${package} SYMBOLIC)

  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${dir} ${file}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${dir})
endforeach()
