# cmake -DBUILD_DIR=DIR -P Uninstall.cmake: removes every file that the last install from DIR
# wrote (DIR/install_manifest.txt), then the directories that the install created
# (DIR/install_dirs.txt) when they are empty. Anything else is left alone. An install made
# with DESTDIR is removed with the same DESTDIR: the manifest lists the paths without it.
if(NOT BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=DIR -P Uninstall.cmake")
endif()
set(_manifest "${BUILD_DIR}/install_manifest.txt")
set(_record "${BUILD_DIR}/install_dirs.txt")
if(NOT EXISTS "${_manifest}")
  message(FATAL_ERROR "nothing to uninstall: ${_manifest} is missing (it is written by "
                      "'make install' from this build directory)")
endif()

file(STRINGS "${_manifest}" _files)
foreach(_file IN LISTS _files)
  set(_file "$ENV{DESTDIR}${_file}")
  if(IS_SYMLINK "${_file}" OR EXISTS "${_file}")
    file(REMOVE "${_file}")
    if(IS_SYMLINK "${_file}" OR EXISTS "${_file}")
      message(FATAL_ERROR "cannot remove ${_file} (as root: sudo make uninstall)")
    endif()
    message(STATUS "Removed: ${_file}")
  endif()
endforeach()

if(EXISTS "${_record}")
  file(STRINGS "${_record}" _dirs)
  # Deepest first, so that a parent is empty by the time its turn comes.
  list(SORT _dirs)
  list(REVERSE _dirs)
  foreach(_dir IN LISTS _dirs)
    if(IS_DIRECTORY "${_dir}" AND NOT IS_SYMLINK "${_dir}")
      file(GLOB _entries LIST_DIRECTORIES true "${_dir}/*" "${_dir}/.*")
      if(NOT _entries)
        file(REMOVE_RECURSE "${_dir}")
        message(STATUS "Removed: ${_dir}/")
      endif()
    endif()
  endforeach()
  file(REMOVE "${_record}")
endif()
file(REMOVE "${_manifest}")
