# What a Windows program of this build needs beside it at run time: the
# MinGW-w64 runtime DLLs, Qt's DLLs and plugins. TOLMIR_WINEPATH finds them
# when the build's programs run under Wine (tests, CI).
set(TOLMIR_WIN_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The MinGW-w64 runtime DLL ${dll} was not found (${CMAKE_CXX_COMPILER} -print-file-name)")
  endif()
  list(APPEND TOLMIR_WIN_RUNTIME_DLLS "${path}")
endforeach()

get_target_property(tolmir_qtcore_dll Qt5::Core IMPORTED_LOCATION_RELEASE)
if(NOT tolmir_qtcore_dll)
  get_target_property(tolmir_qtcore_dll Qt5::Core LOCATION)
endif()
get_filename_component(TOLMIR_WIN_QT_BIN "${tolmir_qtcore_dll}" DIRECTORY)
get_filename_component(TOLMIR_WIN_QT_PLUGINS "${TOLMIR_WIN_QT_BIN}/../plugins" ABSOLUTE)

# Wine reads WINEPATH as Windows paths; Z: is the whole Unix file system.
set(tolmir_winepath "Z:${TOLMIR_WIN_QT_BIN}")
foreach(dll ${TOLMIR_WIN_RUNTIME_DLLS})
  get_filename_component(dir "${dll}" DIRECTORY)
  list(APPEND tolmir_winepath "Z:${dir}")
endforeach()
list(REMOVE_DUPLICATES tolmir_winepath)
string(REPLACE ";" "\\;" TOLMIR_WINEPATH "${tolmir_winepath}")
