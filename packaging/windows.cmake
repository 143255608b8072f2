# A Windows program ships as one folder: the programs, the logo beside them,
# Qt's DLLs and the plugins Qt looks for beside the programs (platforms/,
# imageformats/, styles/), and the MinGW-w64 runtime. `cpack` in a Windows
# build folder makes TolmirLogger-<version>-win64.zip and, with NSIS,
# TolmirLogger-<version>-win64.exe, an installer with Start-menu entries (the
# window, the station window, tolmir in a console) and an uninstaller.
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
# The values reach cpack as written here (the NSIS lines below hold '\' and '"').
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME TolmirLogger)
set(CPACK_PACKAGE_VENDOR "TolmirLogger developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME TolmirLogger-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Service tool for the Tolmir Motion logger")
set(CPACK_PACKAGE_INSTALL_DIRECTORY TolmirLogger)
set(CPACK_STRIP_FILES ON)
# The zip unpacks into a folder of the package's name (the archive default).

# A 64-bit installer: CPack's NSIS script is 32-bit unless told, and a 32-bit
# program runs neither under a 64-bit-only Wine nor into Program Files.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME "TolmirLogger")
set(CPACK_NSIS_PACKAGE_NAME "TolmirLogger ${PROJECT_VERSION}")
# The programs sit at the top of the installed folder, not in bin\ (CPack's
# default for the Start-menu entries and the finish page's "Run" box).
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES TolmirLogger TolmirLogger TolmirStation TolmirStation)
set(CPACK_CREATE_DESKTOP_LINKS TolmirLogger)
# tolmir in a console: an entry that opens one in the installed folder and
# shows tolmir's commands, for a machine whose PATH does not name the folder.
set(CPACK_NSIS_CREATE_ICONS_EXTRA [=[
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\tolmir command line.lnk" "$SYSDIR\cmd.exe" "/k tolmir.exe --help"
]=])
set(CPACK_NSIS_DELETE_ICONS_EXTRA [=[
  Delete "$SMPROGRAMS\$MUI_TEMP\tolmir command line.lnk"
]=])
set(CPACK_NSIS_INSTALLED_ICON_NAME TolmirLogger.exe)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN TolmirLogger.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

# The installer offers to put the folder on the PATH (off unless chosen), so
# that `tolmir` runs in any console. CMake's own NSIS script puts
# $INSTDIR\bin there and takes it away again; ours has the programs in
# $INSTDIR: CPack takes the script from a copy of CMake's with that one
# change (CPack looks for NSIS.template.in in CMAKE_MODULE_PATH first).
set(CPACK_NSIS_MODIFY_PATH ON)
set(cmake_nsis_template "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in")
file(READ "${cmake_nsis_template}" nsis_template)
string(REPLACE "Push $INSTDIR\\bin\n" "Push $INSTDIR\n" tolmir_nsis_template "${nsis_template}")
if(tolmir_nsis_template STREQUAL nsis_template)
  message(FATAL_ERROR "${cmake_nsis_template} no longer pushes $INSTDIR\\bin for the PATH: look at how it "
                      "sets the PATH now and change packaging/windows.cmake to match")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/nsis-template/NSIS.template.in" "${tolmir_nsis_template}")
list(INSERT CMAKE_MODULE_PATH 0 "${CMAKE_BINARY_DIR}/nsis-template")
include(CPack)
