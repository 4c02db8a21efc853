# Checks every include line of src/, tests/, bench/, devservice/, ui/ and packaging/ against an
# allow-list: each folder names the folders whose headers it may include, and whether it may see the
# platform stack (GTK, GDK, WebKit, JavaScriptCore, libsoup, GLib, GIO). Anything not listed is
# refused, so a new arrow is a decision written down here, not an accident.
#
# The layers: base <- addresses, shell (the interface), api <- app <- commands (the program's own
# logic, portable C++); shell <- view (the portable behaviour every backend runs) <- shell/gtk (the
# GTK backend); platform (GLib glue and the libsoup transport behind api's HttpClient); texts (the
# program's words and the rule of their language, on base alone) for the commands, view, the
# backend and the composition root, which decides the language. Only src/main.cpp and
# src/program.* know both sides.
#
# The build runs this when it configures, and the test suite runs it again:
#   cmake -D KARVO_SOURCE_DIR=<top of the source tree> -P cmake/check-layering.cmake
#
# Fails with one line per offending include: the file, the line, the include and the rule it breaks.

cmake_minimum_required(VERSION 3.25)

# Sets `out` to the first of `folders` (longest first) that holds `path`, or to "" when none does.
function(karvo_folder_of path folders out)
  foreach(folder IN LISTS folders)
    if(path MATCHES "^${folder}/")
      set(${out} "${folder}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(karvo_check_layering root)
  # folder | folders it may include besides itself | "platform" when it may include the platform
  # stack. The folder of a file is the longest folder listed here that holds it. "config" is the
  # generated build configuration (build_config.hpp).
  set(rules
    "src/base          | "
    "src/texts         | src/base"
    "src/addresses     | src/base"
    "src/shell         | src/base"
    "src/view          | src/base src/texts src/shell"
    "src/api           | src/base"
    "src/app           | src/base src/addresses src/shell src/api config"
    "src/commands      | src/base src/texts src/addresses src/shell src/api src/app config"
    "src/platform      | src/base src/api | platform"
    "src/shell/gtk     | src/base src/texts src/shell src/view src/platform | platform"
    "src               | src/base src/texts src/addresses src/shell src/api src/app src/commands src/platform src/shell/gtk config ui | platform"
    "ui                | "
    "devservice        | "
    "packaging         | src/base src/platform src/shell/gtk | platform"
    "tests/support     | src/base src/shell"
    "tests/support/tls | devservice"
    "tests/support/http | src/base src/api"
    "tests/support/gtk | src/base src/shell src/platform src/shell/gtk | platform"
    "tests/unit/base   | src/base"
    "tests/unit/texts  | src/base src/texts"
    "tests/unit/addresses | src/base src/addresses"
    "tests/unit/shell  | src/base src/texts src/shell config ui"
    "tests/unit/view   | src/base src/texts src/shell src/view"
    "tests/unit/api    | src/base src/api src/platform tests/support/tls tests/support/http"
    "tests/unit/app    | src/base src/addresses src/shell src/api src/app config tests/support tests/support/http"
    "tests/unit/commands | src/base src/texts src/addresses src/shell src/api src/app src/commands config tests/support tests/support/http"
    "tests/unit/devservice | devservice"
    "tests/unit/platform | src/base src/api src/platform tests/support/tls | platform"
    "tests/unit/gtk    | src/base src/shell src/view src/api src/platform src/shell/gtk | platform"
    "tests/e2e         | src src/base src/texts src/addresses src/shell src/view src/api src/app src/commands src/platform src/shell/gtk config ui devservice tests/support/gtk | platform"
    "tests/fuzz        | src/base src/api"
    "bench/api         | src/base src/api src/platform tests/support/tls | platform"
    "bench/startup     | src src/base src/view src/app src/shell/gtk config ui devservice tests/support/gtk | platform"
  )

  # Headers of the platform stack.
  set(platform_header "^(gtk|gdk|gdk-pixbuf|webkit|webkit2|webkitdom|jsc|JavaScriptCore|libsoup|glib|gio|gobject|gmodule)(/.*|\\.h|-object\\.h)$")
  # Where a quoted include is looked for after the including file's own folder: the include roots
  # the targets set.
  set(roots src tests tests/support tests/support/gtk ui .)

  set(folders "")
  foreach(rule IN LISTS rules)
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 folder)
    string(STRIP "${folder}" folder)
    list(GET parts 1 allowed)
    string(STRIP "${allowed}" allowed)
    string(REPLACE " " ";" allowed "${allowed}")
    set(platform OFF)
    list(LENGTH parts count)
    if(count GREATER 2)
      set(platform ON)
    endif()
    list(APPEND folders "${folder}")
    set(allowed_${folder} "${folder};${allowed}")
    set(platform_${folder} ${platform})
  endforeach()
  # Longest folder first, so that the first match is the file's own.
  list(SORT folders COMPARE STRING ORDER DESCENDING)

  set(violations "")
  set(checked 0)
  file(GLOB_RECURSE files RELATIVE "${root}" LIST_DIRECTORIES false
       "${root}/src/*.cpp" "${root}/src/*.hpp" "${root}/src/*.h" "${root}/src/*.in"
       "${root}/tests/*.cpp" "${root}/tests/*.hpp" "${root}/bench/*.cpp" "${root}/bench/*.hpp"
       "${root}/devservice/*.cpp" "${root}/devservice/*.hpp" "${root}/ui/*.cpp" "${root}/ui/*.hpp"
       "${root}/packaging/*.cpp")
  list(SORT files)

  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    karvo_folder_of("${file}" "${folders}" own)
    if(own STREQUAL "")
      list(APPEND violations "  ${file}: its folder has no line in cmake/check-layering.cmake")
      continue()
    endif()
    get_filename_component(dir "${file}" DIRECTORY)

    file(READ "${root}/${file}" content)
    # One list element per line: characters that CMake's lists treat specially go first, so that
    # the element index stays the line number.
    string(REPLACE ";" "," content "${content}")
    string(REPLACE "[" "(" content "${content}")
    string(REPLACE "]" ")" content "${content}")
    string(REPLACE "\\" "/" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")

    set(line_number 0)
    set(sees_platform OFF)
    foreach(text IN LISTS lines)
      math(EXPR line_number "${line_number} + 1")
      if(NOT text MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(header "${CMAKE_MATCH_2}")
      if(CMAKE_MATCH_1 STREQUAL "<")
        if(header MATCHES "${platform_header}")
          set(sees_platform ON)
          if(NOT platform_${own})
            list(APPEND violations "  ${file}:${line_number}: #include <${header}> -- ${own} is portable: no GTK, GDK, WebKit, libsoup, GLib or GIO")
          endif()
        endif()
        continue()
      endif()

      # The folder the quoted include reaches.
      set(reached "")
      if(header STREQUAL "build_config.hpp")
        set(reached "config")
      else()
        foreach(base IN ITEMS "${dir}" ${roots})
          if(EXISTS "${root}/${base}/${header}" AND NOT IS_DIRECTORY "${root}/${base}/${header}")
            get_filename_component(path "${root}/${base}/${header}" ABSOLUTE)
            file(RELATIVE_PATH path "${root}" "${path}")
            karvo_folder_of("${path}" "${folders}" reached)
            break()
          endif()
        endforeach()
      endif()
      if(reached STREQUAL "")
        list(APPEND violations "  ${file}:${line_number}: #include \"${header}\" -- no such header in a listed folder")
        continue()
      endif()
      if(reached MATCHES "^src/shell/gtk$|^src/platform$")
        set(sees_platform ON)
      endif()
      if(NOT reached IN_LIST allowed_${own})
        list(APPEND violations "  ${file}:${line_number}: #include \"${header}\" -- ${own} may not include ${reached}")
      endif()
    endforeach()

    # The backend's folder holds only code that speaks to the platform; the rest belongs in src/view.
    if(own STREQUAL "src/shell/gtk" AND file MATCHES "\\.cpp$" AND NOT sees_platform)
      list(APPEND violations "  ${file}: no platform header: portable code belongs in src/view, not src/shell/gtk")
    endif()
  endforeach()

  if(checked EQUAL 0)
    message(FATAL_ERROR "layering: no source files found under ${root}")
  endif()
  if(violations)
    list(LENGTH violations count)
    list(JOIN violations "\n" listed)
    message(FATAL_ERROR "layering: ${count} include(s) against the layers:\n${listed}")
  endif()
  message(STATUS "layering: ${checked} files follow the layers")
endfunction()

if(NOT DEFINED KARVO_SOURCE_DIR)
  get_filename_component(KARVO_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
karvo_check_layering("${KARVO_SOURCE_DIR}")
