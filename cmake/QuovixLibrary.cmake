# quovix_add_library(<name> SOURCES ... [LINK ...] [NO_LINKED_COPY])
# Builds the block library <name> twice from the same sources: as its plug-in
# lib<name>.so, and (unless NO_LINKED_COPY) as an object library linked into the program.
if(QV_PLUGINS_IN_BUILD_TREE)
  set(QV_PLUGIN_ROOT ${CMAKE_BINARY_DIR}/libraries)
else()
  set(QV_PLUGIN_ROOT ${PROJECT_SOURCE_DIR}/libraries)
endif()

function(quovix_add_library name)
  cmake_parse_arguments(A "NO_LINKED_COPY" "" "SOURCES;LINK;INCLUDE" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX lib OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${QV_PLUGIN_ROOT}/${name}/build
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # A plug-in with GNU unique symbols could never really be reloaded (clang never emits them).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fno-gnu-unique)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${A_INCLUDE})
  target_link_libraries(${name} PRIVATE ${A_LINK})
  # A plug-in finds the plug-ins it links beside itself, in the libraries/<name>/build/
  # layout, wherever that folder was copied or moved: its run path holds $ORIGIN-relative
  # entries only, never the build's absolute folders (CMake's default).
  set(origin_paths "")
  foreach(dep ${A_LINK})
    if(dep MATCHES "^quovix-[a-z0-9]+$")
      list(APPEND origin_paths "$ORIGIN/../../${dep}/build")
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${origin_paths}")
  set_property(GLOBAL APPEND PROPERTY QUOVIX_PLUGINS ${name})
  if(NOT A_NO_LINKED_COPY)
    add_library(${name}-linked OBJECT ${A_SOURCES})
    set_target_properties(${name}-linked PROPERTIES
      CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(${name}-linked PRIVATE QV_LINKED_COPY)
    target_include_directories(${name}-linked PRIVATE ${PROJECT_SOURCE_DIR}/include ${A_INCLUDE})
    target_link_libraries(${name}-linked PUBLIC ${A_LINK})
    set_property(GLOBAL APPEND PROPERTY QUOVIX_LINKED_LIBRARIES ${name}-linked)
  endif()
endfunction()

# Targets that carry every linked-in library copy (the program and the block runner).
function(quovix_link_libraries target)
  get_property(linked GLOBAL PROPERTY QUOVIX_LINKED_LIBRARIES)
  get_property(plugins GLOBAL PROPERTY QUOVIX_PLUGINS)
  target_link_libraries(${target} PRIVATE ${linked})
  # The plug-in files are built with the program, so a run finds them on its search path.
  if(plugins)
    add_dependencies(${target} ${plugins})
  endif()
endfunction()
