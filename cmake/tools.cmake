# The tools of tools/: each a folder of options parsing and printing over
# the layers of src/ (torva_layer), built by torva_tool(), which checks what
# the tool includes, and checked once every tool is known by
# torva_check_tool_links(), which refuses a tool that links another tool's
# library. A layer is registered with torva_register_layer(); torva_layer()
# does that for every folder of src/.

# Layer NAME, whose view holds the folders FOLDERS (NAME and those below it)
# and whose library is torva_NAME.
function(torva_register_layer name)
  set_property(GLOBAL PROPERTY torva_view_${name} ${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY torva_layers ${name})
endfunction()

# torva_tool(NAME SOURCES file... [LAYERS layer...] [OWN target...] [FOLDER dir])
#
# The program NAME of the sources of its folder (FOLDER, by default the
# folder of the calling CMakeLists.txt), linked with the layers LAYERS and
# with OWN, libraries made of the same folder (a tool's own model, which its
# tests link too). Its sources may include the headers of its folder and of
# the layers it sees (LAYERS and those below them) only: every build reads
# them first (cmake/check_tool_includes.cmake) and fails on one that reaches
# further, as it does for the layers.
function(torva_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 tool "" "FOLDER" "SOURCES;LAYERS;OWN")
  if(NOT tool_FOLDER)
    set(tool_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(tool_FOLDER ${tool_FOLDER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(seen "")
  set(libraries "")
  foreach(layer ${tool_LAYERS})
    get_property(view GLOBAL PROPERTY torva_view_${layer})
    if(NOT view)
      message(FATAL_ERROR "torva_tool(${name}): ${layer} is not a layer of src/")
    endif()
    list(APPEND seen ${view})
    list(APPEND libraries torva_${layer})
  endforeach()
  list(REMOVE_DUPLICATES seen)
  list(TRANSFORM tool_SOURCES PREPEND ${tool_FOLDER}/)
  add_executable(${name} ${tool_SOURCES})
  target_link_libraries(${name} PRIVATE ${libraries} ${tool_OWN})
  set_property(TARGET ${name} PROPERTY torva_tool_folder ${tool_FOLDER})
  set_property(GLOBAL APPEND PROPERTY torva_tools ${name})

  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${tool_FOLDER}/*.cpp ${tool_FOLDER}/*.hpp
       ${tool_FOLDER}/*.h)
  string(REPLACE ";" "," seen_list "${seen}")
  set(stamp ${CMAKE_BINARY_DIR}/tools/${name}.includes.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${tool_FOLDER} -DLAYERS=${seen_list}
            -DSOURCES=${PROJECT_SOURCE_DIR}/src -DTOOLS=${PROJECT_SOURCE_DIR}/tools
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_tool_includes.cmake
    DEPENDS ${checked} ${PROJECT_SOURCE_DIR}/cmake/check_tool_includes.cmake
    COMMENT "Checking that ${name} includes only its own headers and its layers'"
    VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)
endfunction()

# What a tool or its own library may link: a layer's library, a library of
# the tool's own folder, or one from outside the project (imported).
function(torva_check_links tool folder target)
  get_property(layers GLOBAL PROPERTY torva_layers)
  get_target_property(linked ${target} LINK_LIBRARIES)
  if(NOT linked)
    return()
  endif()
  foreach(item ${linked})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET ${item})
      continue() # a flag or a system library given by name
    endif()
    string(REGEX REPLACE "^torva_" "" layer "${item}")
    if(item MATCHES "^torva_" AND layer IN_LIST layers)
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(home ${item} SOURCE_DIR)
    if(home STREQUAL folder)
      torva_check_links(${tool} ${folder} ${item})
      continue()
    endif()
    message(FATAL_ERROR "${tool} links ${item}, a library of ${home}: a tool links the layers "
                        "of src/ and its own folder's libraries only; what two tools share "
                        "belongs in a layer")
  endforeach()
endfunction()

# Once every tool is known: none links another tool's library, or anything
# of the project that is not a layer.
function(torva_check_tool_links)
  get_property(tools GLOBAL PROPERTY torva_tools)
  foreach(tool ${tools})
    get_target_property(folder ${tool} torva_tool_folder)
    torva_check_links(${tool} ${folder} ${tool})
  endforeach()
endfunction()
