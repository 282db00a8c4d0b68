# The modules of src/ and who may use whom (src/layers.txt), made real for the compiler: each module
# gets an include root of its own under the build folder, holding only a link <module> -> src/<module>,
# so that "net/HttpClient.h" keeps its spelling and is found only by targets given net's root. A
# module's backend headers stay out of the root the other modules see.
#
#   radio_module(TARGET MODULE)   TARGET is built from MODULE's files: it sees MODULE's headers (its
#                                 backends too) and those of the modules MODULE uses, and passes on only
#                                 MODULE's public headers. Links between modules' libraries stay PRIVATE,
#                                 so that no header reaches a target through another one.
#   radio_all_headers             every header of src/, for tests, fuzz targets and benchmarks.

set(RADIO_LAYERS_FILE ${CMAKE_SOURCE_DIR}/src/layers.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RADIO_LAYERS_FILE})

set(RADIO_MODULES)
file(STRINGS ${RADIO_LAYERS_FILE} radio_layer_lines)
foreach(line IN LISTS radio_layer_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  separate_arguments(words UNIX_COMMAND "${line}")
  list(LENGTH words count)
  if(count LESS 2)
    continue()
  endif()
  list(POP_FRONT words kind module)
  if(kind STREQUAL "uses")
    list(APPEND RADIO_MODULES ${module})
    set(RADIO_USES_${module} ${words})
  elseif(kind STREQUAL "backend")
    set(RADIO_BACKEND_${module} ${words})
  elseif(kind STREQUAL "known")
    # The crossing still compiles until its line goes.
    list(GET words 0 used)
    list(APPEND RADIO_USES_${module} ${used})
  elseif(NOT kind MATCHES "^(system|ifdef)$")
    message(FATAL_ERROR "src/layers.txt: unknown line \"${line}\"")
  endif()
endforeach()

set(radio_include_root ${CMAKE_BINARY_DIR}/include)
# Made anew on every configure, so that a header that became a backend leaves no link behind.
file(REMOVE_RECURSE ${radio_include_root})
add_library(radio_all_headers INTERFACE)
target_link_libraries(radio_all_headers INTERFACE radio_config)
foreach(module IN LISTS RADIO_MODULES)
  set(source ${CMAKE_SOURCE_DIR}/src/${module})
  file(MAKE_DIRECTORY ${radio_include_root}/${module})
  add_library(radio_headers_${module} INTERFACE)
  target_include_directories(radio_headers_${module} INTERFACE ${radio_include_root}/${module})
  if(NOT RADIO_BACKEND_${module})
    file(CREATE_LINK ${source} ${radio_include_root}/${module}/${module} SYMBOLIC)
  else()
    # Public headers one link each; the module's own files see the whole folder through a second root.
    file(MAKE_DIRECTORY ${radio_include_root}/${module}/${module})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
    foreach(header IN LISTS headers)
      string(REGEX REPLACE "\\.h$" "" name ${header})
      if(NOT name IN_LIST RADIO_BACKEND_${module})
        file(CREATE_LINK ${source}/${header} ${radio_include_root}/${module}/${module}/${header} SYMBOLIC)
      endif()
    endforeach()
    file(MAKE_DIRECTORY ${radio_include_root}/${module}-own)
    file(CREATE_LINK ${source} ${radio_include_root}/${module}-own/${module} SYMBOLIC)
    set(RADIO_OWN_ROOT_${module} ${radio_include_root}/${module}-own)
    target_include_directories(radio_all_headers INTERFACE ${RADIO_OWN_ROOT_${module}})
  endif()
  target_link_libraries(radio_all_headers INTERFACE radio_headers_${module})
endforeach()

function(radio_module target module)
  if(NOT module IN_LIST RADIO_MODULES)
    message(FATAL_ERROR "radio_module(${target} ${module}): ${module} is not a module of src/layers.txt")
  endif()
  target_link_libraries(${target} PUBLIC radio_config radio_headers_${module})
  if(RADIO_OWN_ROOT_${module})
    target_include_directories(${target} PRIVATE ${RADIO_OWN_ROOT_${module}})
  endif()
  foreach(used IN LISTS RADIO_USES_${module})
    target_link_libraries(${target} PRIVATE radio_headers_${used})
  endforeach()
  set_property(TARGET ${target} PROPERTY RADIO_MODULE ${module})
  set_property(GLOBAL APPEND PROPERTY RADIO_MODULE_TARGETS ${target})
endfunction()

# Once every target exists: a module's target links no library of a module that it may not use
# (it could not include that module's headers anyway; the link would hide the crossing in the
# table).
function(radio_check_module_links)
  get_property(targets GLOBAL PROPERTY RADIO_MODULE_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(module ${target} RADIO_MODULE)
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(used ${link} RADIO_MODULE)
      if(used AND NOT used STREQUAL module AND NOT used IN_LIST RADIO_USES_${module})
        message(FATAL_ERROR "${target} (${module}) links ${link} (${used}), which src/layers.txt does not "
                            "let ${module} use")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL radio_check_module_links)
