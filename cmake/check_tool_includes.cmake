# Refuses an include of a tool that reaches past what the tool stands on: a
# tool's sources may include the headers of its own folder, the headers of
# the layers of src/ it links (and of the layers below them), and system
# headers; not another tool's headers, nor a layer it does not link, nor
# anything through "..".
#
#   cmake -DFOLDER=<tool folder> -DLAYERS=<a,b,...> -DSOURCES=<src> -DTOOLS=<tools>
#         [-DSTAMP=<file>] -P check_tool_includes.cmake
#
# LAYERS are the folders of src/ the tool sees, separated by commas. Reads
# every .cpp, .hpp and .h file under FOLDER; names each include at fault as
# file:line, with the reason, and fails, or touches STAMP when there is none.
cmake_minimum_required(VERSION 3.20)
foreach(var FOLDER SOURCES TOOLS)
  if(NOT ${var})
    message(FATAL_ERROR "check_tool_includes: ${var} not given")
  endif()
endforeach()
string(REPLACE "," ";" layers "${LAYERS}")
get_filename_component(own ${FOLDER} NAME)
file(GLOB_RECURSE files ${FOLDER}/*.cpp ${FOLDER}/*.hpp ${FOLDER}/*.h)
list(SORT files)
# The other tools' folders and the headers in them.
file(GLOB entries LIST_DIRECTORIES true ${TOOLS}/*)
set(tool_folders "")
set(foreign_headers "")
foreach(e ${entries})
  get_filename_component(n ${e} NAME)
  if(IS_DIRECTORY ${e} AND NOT n STREQUAL own)
    list(APPEND tool_folders ${n})
    file(GLOB_RECURSE theirs RELATIVE ${e} ${e}/*.hpp ${e}/*.h)
    list(APPEND foreign_headers ${theirs})
  endif()
endforeach()

set(found "")
foreach(f ${files})
  # One list element a line: the characters a CMake list would read as
  # separators or brackets are changed first, so that the line numbers hold.
  file(READ ${f} content)
  string(REGEX REPLACE "[][;\\]" "_" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  get_filename_component(beside ${f} DIRECTORY)
  file(RELATIVE_PATH shown ${TOOLS} ${f})
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">]")
      continue()
    endif()
    set(quoted OFF)
    if(CMAKE_MATCH_1 STREQUAL "\"")
      set(quoted ON)
    endif()
    set(name "${CMAKE_MATCH_2}")
    set(why "")
    if(name MATCHES "(^|/)\\.\\.(/|$)")
      set(why "climbs out of the tool's folder")
    elseif(name MATCHES "^([^/]+)/")
      set(first "${CMAKE_MATCH_1}")
      if(IS_DIRECTORY ${SOURCES}/${first})
        if(NOT first IN_LIST layers)
          set(why "a header of the layer ${first}, which the tool does not link")
        endif()
      elseif(first STREQUAL "tools" OR first IN_LIST tool_folders)
        set(why "another tool's header")
      elseif(quoted AND NOT EXISTS ${beside}/${name})
        set(why "neither in the tool's folder nor in a layer it links")
      endif()
    elseif(quoted)
      if(NOT EXISTS ${beside}/${name})
        set(why "not in the tool's folder")
      endif()
    elseif(name IN_LIST foreign_headers)
      set(why "another tool's header")
    endif()
    if(why)
      string(APPEND found "  ${shown}:${n}: ${name} (${why})\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes of a tool beyond its folder and the layers it links (a tool "
                      "stands on the layers of src/ it names in torva_tool(); what two tools "
                      "share belongs in a layer):\n${found}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
