# corvala_layer(NAME [LINKS target...] [PRIVATE_LINKS target...] [EXCLUDE regex])
# The folder's .cpp files (its subfolders included) as the static library
# corvala_NAME. Its headers are reachable as "NAME/..." only by targets that
# link it: each layer's include root is a folder of its own in the build tree
# holding one link to the source folder, so an include of a layer not linked
# (one above, or a neighbour not named) does not build.
function(corvala_layer name)
  cmake_parse_arguments(L "" "EXCLUDE" "LINKS;PRIVATE_LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  add_library(corvala_${name} STATIC ${sources})
  corvala_layer_headers(corvala_${name} ${name})
  target_link_libraries(corvala_${name} PUBLIC corvala_options ${L_LINKS} PRIVATE ${L_PRIVATE_LINKS})
  target_precompile_headers(corvala_${name} REUSE_FROM corvala_pch)
endfunction()

# corvala_layer_headers(TARGET NAME): "NAME/..." includes of src/NAME for
# TARGET and whatever links it.
function(corvala_layer_headers target name)
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  if(NOT EXISTS ${root}/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
