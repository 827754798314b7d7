# What goes with the programs when they are installed, and the Debian package.
#
#   cmake --install build            the programs, desktop entry, icon, manual page and
#                                    bash completion under the prefix
#   cd build && cpack -G DEB         ossel-html_VERSION_amd64.deb with the same files under
#                                    /usr; Depends from the programs' libraries
#                                    (dpkg-shlibdeps, package dpkg-dev)

if(TARGET ossel-batch)
  target_compile_definitions(ossel-batch PRIVATE OSSEL_VERSION="${PROJECT_VERSION}")
  configure_file(docs/ossel-batch.1 ${CMAKE_CURRENT_BINARY_DIR}/docs/ossel-batch.1 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/docs/ossel-batch.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES completion/ossel-batch
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

set(CPACK_PACKAGE_NAME ossel-html)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ossel")
set(CPACK_PACKAGE_CONTACT "Ossel <ossel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edits a batch of HTML files in place, line by line")
set(CPACK_PACKAGE_DESCRIPTION
  "Ossel HTML is a small desktop utility with a Slovak user interface that rewrites\n"
  "HTML files in place, line by line: it replaces a text, turns indentation into\n"
  "non-breaking spaces and adds an attribute to a tag. The command-line companion\n"
  "ossel-batch runs the same batch from a terminal or a script.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Slovak texts of the chooser and the window font with the metrics of Times New Roman.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation")
include(CPack)
