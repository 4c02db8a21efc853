# Installs the build into a fresh folder with `cmake --install` and checks that the program, the
# desktop entry, the AppStream metadata, the D-Bus service file and both icons land in their
# standard places, and that the desktop entry and the D-Bus service file start the installed program.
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
set(dbus_service "${PREFIX}/${DATADIR}/dbus-1/services/${IDENTIFIER}.service")
set(failures "")
foreach(file "${PREFIX}/${BINDIR}/${program_name}" "${desktop_entry}" "${dbus_service}"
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
  # A desktop starts the program through D-Bus, by the entry's name (the identifier).
  file(STRINGS "${desktop_entry}" dbus_activatable REGEX "^DBusActivatable=")
  if(NOT dbus_activatable STREQUAL "DBusActivatable=true")
    list(APPEND failures "the desktop entry is not D-Bus activatable: \"${dbus_activatable}\"")
  endif()
endif()

if(EXISTS "${dbus_service}")
  # The bus starts the program installed under the configured prefix, as a service: it waits for
  # the Activate call instead of activating itself as well.
  file(STRINGS "${dbus_service}" name REGEX "^Name=")
  file(STRINGS "${dbus_service}" exec REGEX "^Exec=")
  if(NOT name STREQUAL "Name=${IDENTIFIER}")
    list(APPEND failures "the D-Bus service file has \"${name}\", expected \"Name=${IDENTIFIER}\"")
  endif()
  if(NOT exec MATCHES "^Exec=/.*/${BINDIR}/${program_name} --gapplication-service$")
    list(APPEND failures "the D-Bus service file has \"${exec}\", expected the installed ${program_name} "
                         "by its full path with --gapplication-service")
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "installed into ${PREFIX}:\n  ${text}")
endif()
message(STATUS "installed into ${PREFIX}: the program, desktop entry, D-Bus service file, metadata and icons")
