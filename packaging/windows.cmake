# A Windows program ships as one folder: the programs, the logo beside them,
# Qt's DLLs and the plugins Qt looks for beside the programs (platforms/,
# imageformats/, styles/), and the MinGW-w64 runtime. `cpack` in a Windows
# build folder makes TolmirLogger-<version>-win64.zip and, with NSIS,
# TolmirLogger-<version>-win64.exe, the installer (packaging/NSIS.template.in:
# per user or for all users, upgrades in place, Start-menu entries, an
# uninstaller that keeps the user's files).
set(tolmir_programs TolmirLogger TolmirStation)
if(TARGET tolmir)
  list(APPEND tolmir_programs tolmir)
endif()
install(TARGETS ${tolmir_programs} RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/resources/logo180.gif DESTINATION .)
# The station window's icon is looked for beside it.
install(FILES ${PROJECT_SOURCE_DIR}/resources/tolmirstation.png DESTINATION .)

foreach(module Core Gui Widgets)
  install(FILES "${TOLMIR_WIN_QT_BIN}/Qt5${module}.dll" DESTINATION .)
endforeach()
install(FILES "${TOLMIR_WIN_QT_PLUGINS}/platforms/qwindows.dll" DESTINATION platforms)
install(FILES "${TOLMIR_WIN_QT_PLUGINS}/imageformats/qgif.dll" DESTINATION imageformats)
install(FILES "${TOLMIR_WIN_QT_PLUGINS}/styles/qwindowsvistastyle.dll" DESTINATION styles)

# The runtime DLLs as the compiler ships them carry their symbols
# (libstdc++-6.dll: 24 MB, 2 MB stripped): strip copies for the package.
find_program(TOLMIR_MINGW_STRIP ${TOLMIR_MINGW}-strip REQUIRED)
set(stripped_dir ${CMAKE_BINARY_DIR}/runtime-stripped)
set(stripped_dlls "")
foreach(dll ${TOLMIR_WIN_RUNTIME_DLLS})
  get_filename_component(name "${dll}" NAME)
  add_custom_command(OUTPUT ${stripped_dir}/${name}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${stripped_dir}
                     COMMAND ${TOLMIR_MINGW_STRIP} --strip-unneeded -o ${stripped_dir}/${name} ${dll}
                     DEPENDS ${dll} VERBATIM)
  list(APPEND stripped_dlls ${stripped_dir}/${name})
endforeach()
add_custom_target(tolmir_runtime_dlls ALL DEPENDS ${stripped_dlls})
install(FILES ${stripped_dlls} DESTINATION .)

set(CPACK_GENERATOR ZIP NSIS)
# The values reach cpack as written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME TolmirLogger)
set(CPACK_PACKAGE_VENDOR "${TOLMIR_VENDOR}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME TolmirLogger-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Service tool for the Tolmir Motion logger")
# The installed folder's name and the uninstall entry's key: the same as
# earlier installers', so that an upgrade finds their copy.
set(CPACK_PACKAGE_INSTALL_DIRECTORY TolmirLogger)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY TolmirLogger)
set(CPACK_STRIP_FILES ON)
# The zip unpacks into a folder of the package's name (the archive default).

# A 64-bit installer: NSIS makes 32-bit ones unless told, and a 32-bit
# program runs neither under a 64-bit-only Wine nor into Program Files.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# Our own installer script (CPack looks for NSIS.template.in in
# CMAKE_MODULE_PATH first); the values below are the ones it uses.
list(INSERT CMAKE_MODULE_PATH 0 "${CMAKE_CURRENT_LIST_DIR}")
set(CPACK_TOLMIR_COPYRIGHT "${TOLMIR_COPYRIGHT}")
set(CPACK_TOLMIR_INSTALLER_ICON "${PROJECT_SOURCE_DIR}/resources/tolmirlogger.ico")

# Signing: whoever holds a code-signing certificate names the command that
# signs one file in place, given the file's path as its last argument
# (e.g. a script around signtool or osslsigncode):
#   scripts/windows/package.sh build-win -DTOLMIR_SIGN_COMMAND=/path/to/sign-one-file
# Packaging then runs it on every program in the zip and the installer, and
# on the installer and its uninstaller. Unset, nothing is signed.
set(TOLMIR_SIGN_COMMAND "$ENV{TOLMIR_SIGN_COMMAND}" CACHE STRING
    "Command that signs one Windows program in place, given its path as last argument (empty: no signing)")
set(CPACK_TOLMIR_SIGN_COMMAND "${TOLMIR_SIGN_COMMAND}")
if(TOLMIR_SIGN_COMMAND)
  # After the files are installed (and stripped) for a package, before it is made.
  set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/sign_programs.cmake")
endif()
include(CPack)
