# What goes with the programs when they are installed, and the Debian packages.
#
#   cmake --install build            both programs, the desktop entry, metainfo, icon,
#                                    manual pages and bash completion under the prefix
#   cd build && cpack -G DEB         two packages with the same files under /usr:
#                                    ossel-html_VERSION_amd64.deb, the window program, and
#                                    ossel-batch_VERSION_amd64.deb, the command-line
#                                    companion on its own (no Qt); Depends from each
#                                    program's libraries (dpkg-shlibdeps, package dpkg-dev)
#
# The installed files belong to one of two components, one per package: "window" and
# "batch". Each package carries its copyright file and its changelog, and the manual pages
# come compressed, as Debian wants them (gzip -9n: no name, no time, the same bytes from
# every build).

set(OSSEL_WINDOW_PACKAGE ossel-html)
set(OSSEL_BATCH_PACKAGE ossel-batch)
set(VERSION ${PROJECT_VERSION})  # @VERSION@ of the manual pages and the changelog

find_program(OSSEL_GZIP gzip REQUIRED)

# Configures docs/SOURCE with the version and compresses it into the build folder, where the
# configured file stays too; sets OSSEL_COMPRESSED to the compressed file.
function(ossel_compress source)
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/docs/${source})
  configure_file(docs/${source} ${configured} @ONLY)
  add_custom_command(OUTPUT ${configured}.gz
    COMMAND ${OSSEL_GZIP} -9nc ${configured} > ${configured}.gz
    DEPENDS ${configured} VERBATIM)
  string(MAKE_C_IDENTIFIER "ossel_gz_${source}" target)
  add_custom_target(${target} ALL DEPENDS ${configured}.gz)
  set(OSSEL_COMPRESSED ${configured}.gz PARENT_SCOPE)
endfunction()

# docs/SOURCE configured and compressed, installed into DESTINATION as part of COMPONENT.
function(ossel_install_compressed source destination component)
  ossel_compress(${source})
  install(FILES ${OSSEL_COMPRESSED} DESTINATION ${destination} COMPONENT ${component})
endfunction()

ossel_compress(changelog)
set(OSSEL_CHANGELOG ${OSSEL_COMPRESSED})
# The copyright file and the changelog of one package.
function(ossel_install_package_docs package component)
  set(docs ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES docs/copyright ${OSSEL_CHANGELOG} DESTINATION ${docs} COMPONENT ${component})
endfunction()

if(TARGET ossel-batch)
  target_compile_definitions(ossel-batch PRIVATE OSSEL_VERSION="${PROJECT_VERSION}")
  ossel_install_compressed(ossel-batch.1 ${CMAKE_INSTALL_MANDIR}/man1 batch)
  ossel_install_compressed(sk/ossel-batch.1 ${CMAKE_INSTALL_MANDIR}/sk/man1 batch)
  install(FILES completion/ossel-batch
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT batch)
endif()
if(TARGET Ossel_Replace)
  ossel_install_compressed(Ossel_Replace.1 ${CMAKE_INSTALL_MANDIR}/man1 window)
  ossel_install_compressed(sk/Ossel_Replace.1 ${CMAKE_INSTALL_MANDIR}/sk/man1 window)
endif()

set(CPACK_PACKAGE_NAME ${OSSEL_WINDOW_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ossel")
set(CPACK_PACKAGE_CONTACT "Ossel <ossel@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# No summary of our own: each package's description starts with its own synopsis line.
set(CPACK_DEBIAN_BATCH_PACKAGE_NAME ${OSSEL_BATCH_PACKAGE})
set(CPACK_DEBIAN_BATCH_PACKAGE_SECTION text)
set(CPACK_DEBIAN_BATCH_DESCRIPTION
  "rewrites a batch of HTML files in place, line by line\n"
  "ossel-batch runs the batch of Ossel HTML from a terminal or a script: it\n"
  "replaces texts, turns indentation into non-breaking spaces and adds an\n"
  "attribute to a tag, in every line of the files named. Each file keeps its\n"
  "encoding, modification time, owner, permissions, ACL and extended\n"
  "attributes and is replaced atomically. Every changed line is reported, or\n"
  "shown beforehand as a unified diff. It needs no graphical libraries.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${OSSEL_WINDOW_PACKAGE})
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
  "edits a batch of HTML files in place, line by line\n"
  "Ossel HTML is a small desktop utility with a Slovak user interface that\n"
  "rewrites HTML files in place, line by line: it replaces a text, turns\n"
  "indentation into non-breaking spaces and adds an attribute to a tag. Every\n"
  "changed line is listed in a report window. The command-line companion is\n"
  "in the package ossel-batch.")
# The Slovak texts of the chooser and the window font with the metrics of Times New Roman.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation, ossel-batch")
foreach(component WINDOW BATCH)
  string(REPLACE ";" "" CPACK_DEBIAN_${component}_DESCRIPTION "${CPACK_DEBIAN_${component}_DESCRIPTION}")
endforeach()
include(CPack)
cpack_add_component(window DISPLAY_NAME "Ossel HTML")
cpack_add_component(batch DISPLAY_NAME "ossel-batch")

if(TARGET Ossel_Replace)
  ossel_install_package_docs(${OSSEL_WINDOW_PACKAGE} window)
endif()
if(TARGET ossel-batch)
  ossel_install_package_docs(${OSSEL_BATCH_PACKAGE} batch)
endif()
