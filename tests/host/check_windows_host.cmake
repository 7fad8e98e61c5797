# Compiles the Win32 host layer with MinGW-w64 on a machine without Windows: the Qt-free sources
# are compiled and linked into a small program against the Windows system libraries, the Qt event
# filter is checked against this machine's Qt headers, and the resource script is compiled.
# Called by CTest with CXX, WINDRES, SOURCE_DIR (the repository), OUT_DIR and QT_INCLUDES
# (directories separated by "|").
foreach(var CXX WINDRES SOURCE_DIR OUT_DIR QT_INCLUDES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_windows_host: ${var} is not set")
  endif()
endforeach()

set(host "${SOURCE_DIR}/host")
set(flags -std=c++20 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -DNOMINMAX
          -I${host} -I${host}/windows)
file(MAKE_DIRECTORY "${OUT_DIR}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
  message(STATUS "${what}: ok")
endfunction()

set(objects "")
foreach(source win_host_logic.cpp windows/win_host_session.cpp windows/win_window_frame.cpp
               ../tests/host/win_host_link_check.cpp)
  get_filename_component(name "${source}" NAME_WE)
  run("compile ${source}" ${CXX} ${flags} -c "${host}/${source}" -o "${OUT_DIR}/${name}.o")
  list(APPEND objects "${OUT_DIR}/${name}.o")
endforeach()

string(REPLACE "|" ";" qt_dirs "${QT_INCLUDES}")
set(qt_flags "")
foreach(dir IN LISTS qt_dirs)
  # Only Qt's own header folders: the host's C library headers must not mix with MinGW's.
  if(dir MATCHES "[Qq]t6" AND NOT dir MATCHES "mkspecs")
    list(APPEND qt_flags -isystem "${dir}")
  endif()
endforeach()
run("compile windows/win_theme_event_filter.cpp" ${CXX} ${flags} ${qt_flags} -fsyntax-only
    "${host}/windows/win_theme_event_filter.cpp")

run("resources windows/tavlo_pc_uploader.rc" ${WINDRES} -I "${host}/windows" "${host}/windows/tavlo_pc_uploader.rc"
    -O coff -o "${OUT_DIR}/tavlo_pc_uploader_rc.o")

run("link with the Windows libraries" ${CXX} ${objects} "${OUT_DIR}/tavlo_pc_uploader_rc.o"
    -o "${OUT_DIR}/win_host_link_check.exe" -ldwmapi -lole32 -lshell32 -ladvapi32 -luser32)

# The version block and the manifest are in the program.
file(READ "${OUT_DIR}/win_host_link_check.exe" image HEX)
foreach(text "tavlo_pc_uploader.exe" "1.0.0+1")
  # Resource strings are UTF-16LE.
  string(HEX "${text}" ascii)
  string(REGEX REPLACE "(..)" "\\100" utf16 "${ascii}")
  string(FIND "${image}" "${utf16}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the program lacks the resource string \"${text}\"")
  endif()
endforeach()
string(HEX "PerMonitorV2" manifest_text)
string(FIND "${image}" "${manifest_text}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the program lacks its manifest")
endif()
message(STATUS "Windows host layer: compiled, linked, resources present")
