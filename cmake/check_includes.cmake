# Refuses an include that climbs out of its folder ("../run/options.hpp",
# "scanner/../run/options.hpp"): the compiler looks for a quoted include
# beside the including file first, and from there ".." reaches every folder
# of src/, past the view of the layers a library compiles against.
#
#   cmake -DFOLDER=<dir> [-DSTAMP=<file>] -P check_includes.cmake
#
# Reads every .hpp and .cpp file under FOLDER; names each climbing include
# as file:line and fails, or touches STAMP when there is none.
if(NOT FOLDER)
  message(FATAL_ERROR "check_includes: FOLDER not given")
endif()
file(GLOB_RECURSE files ${FOLDER}/*.hpp ${FOLDER}/*.cpp)
list(SORT files)
set(found "")
foreach(f ${files})
  # One list element a line: the characters a CMake list would read as
  # separators or brackets are changed first, so that the line numbers hold.
  file(READ ${f} content)
  string(REGEX REPLACE "[][;\\]" "_" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    # A directive may have blanks around the '#'; the name may be quoted
    # or bracketed. Only a path step "..", not a name holding two dots.
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
      set(name "${CMAKE_MATCH_1}")
      if(name MATCHES "(^|/)\\.\\.(/|$)")
        file(RELATIVE_PATH shown ${FOLDER} ${f})
        string(APPEND found "  ${shown}:${n}: ${name}\n")
      endif()
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes that climb out of their folder (name the header from src/ "
                      "instead, e.g. \"text/stop.hpp\"):\n${found}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
