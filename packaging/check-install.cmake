# Installs the build into a fresh folder with `cmake --install` and checks that the program, the
# desktop entry, the AppStream metadata and both icons land in their standard places, and that
# the desktop entry starts the installed program.
# Called with -DBUILD_DIR=... -DCONFIG=... -DPREFIX=... -DPROGRAM=<the built program>
# -DBINDIR=... -DDATADIR=... -DIDENTIFIER=...
cmake_policy(VERSION 3.25)
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "${PROGRAM} is missing: build the target karvo-desktop first")
endif()
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${CONFIG}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

get_filename_component(program_name "${PROGRAM}" NAME)
set(desktop_entry "${PREFIX}/${DATADIR}/applications/${IDENTIFIER}.desktop")
set(png "${PREFIX}/${DATADIR}/icons/hicolor/256x256/apps/${IDENTIFIER}.png")
set(failures "")
foreach(file "${PREFIX}/${BINDIR}/${program_name}" "${desktop_entry}"
             "${PREFIX}/${DATADIR}/metainfo/${IDENTIFIER}.metainfo.xml" "${png}"
             "${PREFIX}/${DATADIR}/icons/hicolor/scalable/apps/${IDENTIFIER}.svg")
  if(NOT EXISTS "${file}")
    list(APPEND failures "not installed: ${file}")
  endif()
endforeach()

if(EXISTS "${png}")
  # The PNG header's size fields: 256 by 256, as the folder name says.
  file(READ "${png}" size OFFSET 16 LIMIT 8 HEX)
  if(NOT size STREQUAL "0000010000000100")
    list(APPEND failures "${png} is not 256x256")
  endif()
endif()

if(EXISTS "${desktop_entry}")
  # The entry starts the installed program by name and names its windows' class, which GTK takes
  # from the program's name.
  file(STRINGS "${desktop_entry}" exec REGEX "^Exec=")
  file(STRINGS "${desktop_entry}" wm_class REGEX "^StartupWMClass=")
  if(NOT exec STREQUAL "Exec=${program_name}")
    list(APPEND failures "the desktop entry has \"${exec}\", expected \"Exec=${program_name}\"")
  endif()
  if(NOT wm_class STREQUAL "StartupWMClass=${program_name}")
    list(APPEND failures "the desktop entry has \"${wm_class}\", expected \"StartupWMClass=${program_name}\"")
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "installed into ${PREFIX}:\n  ${text}")
endif()
message(STATUS "installed into ${PREFIX}: the program, desktop entry, metadata and icons")
