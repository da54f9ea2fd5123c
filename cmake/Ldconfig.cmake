# Runs after the library is installed (install(CODE) in SearchDeviceLib/CMakeLists.txt). A host
# program built with `pkg-config --cflags --libs SearchDevice` carries no RUNPATH: the loader
# finds libSearchDevice.so.0 through its cache (/etc/ld.so.cache), which knows a new library
# only after ldconfig has run. So an install straight into one of the directories the loader is
# configured for (ld.so.conf, e.g. /usr/local/lib) runs ldconfig; one into another directory
# says how host programs find the library there. A staged install (DESTDIR, as a package build
# makes) leaves the cache alone: the package's own trigger runs ldconfig where it is installed.
#
# In: NASSCOUT_LIBDIR (the library directory relative to the install prefix).
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(_libdir "${CMAKE_INSTALL_PREFIX}/${NASSCOUT_LIBDIR}")
find_program(_ldconfig ldconfig PATHS /usr/sbin /sbin NO_CACHE)
if(NOT _ldconfig)
  message(STATUS "No ldconfig here: host programs find ${_libdir}/libSearchDevice.so.0 "
                 "once the loader's cache is rebuilt (as root: ldconfig)")
  return()
endif()
# `ldconfig -v -N -X` lists the directories the loader's cache covers, one "DIR: ..." a line,
# and changes nothing.
execute_process(COMMAND "${_ldconfig}" -v -N -X OUTPUT_VARIABLE _listing ERROR_QUIET)
string(REGEX MATCHALL "(^|\n)/[^\n:]*" _dirs "${_listing}")
file(REAL_PATH "${_libdir}" _libdir_real)
set(_known FALSE)
foreach(_dir IN LISTS _dirs)
  string(STRIP "${_dir}" _dir)
  if(IS_DIRECTORY "${_dir}")
    file(REAL_PATH "${_dir}" _dir_real)
    if(_dir_real STREQUAL _libdir_real)
      set(_known TRUE)
    endif()
  endif()
endforeach()
if(NOT _known)
  message(STATUS "${_libdir} is not a directory the loader searches: a host program built "
                 "with pkg-config finds libSearchDevice.so.0 there when linked with "
                 "-Wl,-rpath,${_libdir} (or run with LD_LIBRARY_PATH=${_libdir})")
  return()
endif()
execute_process(COMMAND "${_ldconfig}" RESULT_VARIABLE _status ERROR_VARIABLE _error)
if(_status EQUAL 0)
  message(STATUS "Ran ldconfig: the loader finds ${_libdir}/libSearchDevice.so.0")
else()
  string(STRIP "${_error}" _error)
  message(WARNING "ldconfig failed (${_error}): host programs do not find "
                  "${_libdir}/libSearchDevice.so.0 until it runs; run it as root: sudo ldconfig")
endif()
