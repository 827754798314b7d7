# The layers' headers, each target's own.
#
# There is no include folder for the whole of src/: each target gets a folder of its own in
# the build tree, build/layers/TARGET/, that holds a symbolic link for each header among its
# sources, under the same path as in src/ ("platform/CodePage.h"). A target sees its own
# headers and, through the targets it links, theirs; a header of a layer it does not link is
# not found, so an include across the layers' order fails to compile.

# ossel_layer_headers(TARGET SCOPE SOURCES...): gives TARGET the include folder of the
# headers (src/DIR/NAME.h) among SOURCES, with SCOPE (PUBLIC for a library whose users
# include them, PRIVATE for a program).
function(ossel_layer_headers target scope)
  set(dir ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${dir})
  foreach(source IN LISTS ARGN)
    if(source MATCHES "^src/(.+\\.h)$")
      set(header ${CMAKE_MATCH_1})
      get_filename_component(folder ${dir}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${source} ${dir}/${header} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${dir})
endfunction()
