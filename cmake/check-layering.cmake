# Checks every include line of src/ and devservice/ against the direction of the program's arrows:
# app, commands, api and server (portable logic) -> shell (the interface) <- shell/gtk (the
# platform). A wrong include compiles and links fine today and only hurts the day a second backend
# or a leaner test build needs the layers apart, so the test suite reads the include lines instead.
#
#   cmake -D KARVO_SOURCE_DIR=<top of the source tree> -P cmake/check-layering.cmake
#
# Fails with one line per offending include: the file, the line, the include and the rule it breaks.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED KARVO_SOURCE_DIR)
  get_filename_component(KARVO_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
set(root "${KARVO_SOURCE_DIR}")
if(NOT IS_DIRECTORY "${root}/src")
  message(FATAL_ERROR "layering: no src folder under ${root}")
endif()

# Headers of the platform stack: GTK, GDK, WebKit, JavaScriptCore, libsoup, GLib, GObject, GIO.
# Only the GTK backend may see them; the stand-in service is plain C++ as well.
set(platform_header "^(gtk|gdk|gdk-pixbuf|webkit|webkit2|webkitdom|jsc|JavaScriptCore|libsoup|glib|gio|gobject|gmodule)(/.*|\\.h|-object\\.h)$")
set(portable_folder "^(app|api|commands|server)/")

set(violations "")
set(checked 0)

# Records a violation of `rule` by the include of `header` at `file`:`line`.
macro(refuse rule)
  list(APPEND violations "  ${file}:${line_number}: #include ${delimited} -- ${rule}")
endmacro()

file(GLOB_RECURSE files RELATIVE "${root}" LIST_DIRECTORIES false
     "${root}/src/*.cpp" "${root}/src/*.hpp" "${root}/src/*.h" "${root}/src/*.in"
     "${root}/devservice/*.cpp" "${root}/devservice/*.hpp" "${root}/devservice/*.h")
list(SORT files)

foreach(file IN LISTS files)
  math(EXPR checked "${checked} + 1")
  get_filename_component(folder "${root}/${file}" DIRECTORY)
  file(RELATIVE_PATH in_src "${root}/src" "${root}/${file}")

  file(READ "${root}/${file}" content)
  # One list element per line: characters that CMake's lists treat specially go first, so that
  # the element index stays the line number.
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "[" "(" content "${content}")
  string(REPLACE "]" ")" content "${content}")
  string(REPLACE "\\" "/" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")

  set(line_number 0)
  foreach(text IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(NOT text MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "<")
      set(delimited "<${header}>")
    else()
      set(delimited "\"${header}\"")
      # A relative spelling ("../app/desktop.hpp") is judged by the file it reaches.
      if(EXISTS "${folder}/${header}")
        get_filename_component(reached "${header}" ABSOLUTE BASE_DIR "${folder}")
        file(RELATIVE_PATH reached "${root}/src" "${reached}")
        if(NOT reached MATCHES "^\\.\\./")
          set(header "${reached}")
        endif()
      endif()
    endif()

    if(NOT file MATCHES "^src/shell/gtk/" AND header MATCHES "${platform_header}")
      refuse("only src/shell/gtk may include GTK, GDK, WebKit, JavaScriptCore, libsoup, GLib or GIO headers")
    endif()
    if(file MATCHES "^src/api/" AND header MATCHES "^app/")
      refuse("src/api must not include app/: the service client sits below the application")
    endif()
    if(file MATCHES "^src/server/" AND header MATCHES "^shell/")
      refuse("src/server must not include shell/: the address rules are plain functions of addresses")
    endif()
    if(file MATCHES "^src/shell/gtk/" AND header MATCHES "^(app|commands)/")
      refuse("src/shell/gtk must not include app/ or commands/: the backend only implements the shell interface")
    endif()
    if(file MATCHES "^src/shell/" AND NOT file MATCHES "^src/shell/gtk/" AND header MATCHES "${portable_folder}")
      refuse("src/shell must not include app/, api/, commands/ or server/: the interface knows nothing of its users")
    endif()
    if(file MATCHES "^src/base/" AND NOT header MATCHES "^base/" AND
       (delimited MATCHES "^\"" OR header MATCHES "^(app|api|commands|server|shell)/"))
      refuse("src/base includes only base/ and libraries: every other folder builds on it")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "layering: no source files found under ${root}/src")
endif()
if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n" listed)
  message(FATAL_ERROR "layering: ${count} include(s) against the direction of the layers:\n${listed}")
endif()
message(STATUS "layering: ${checked} files follow the layers")
