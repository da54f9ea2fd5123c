# Runs at the start of an install (install(CODE) in the top-level CMakeLists.txt). Records the
# directories this install is about to create, so that `make uninstall` can remove them again
# and leave nothing behind, while directories that were there before are never touched.
#
# In: NASSCOUT_INSTALL_DESTINATIONS (directories relative to the prefix),
#     NASSCOUT_INSTALL_DIRS_RECORD (the record file, one absolute directory a line).
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_created "")
if(EXISTS "${NASSCOUT_INSTALL_DIRS_RECORD}")
  file(STRINGS "${NASSCOUT_INSTALL_DIRS_RECORD}" _created)
endif()
foreach(_dest IN LISTS NASSCOUT_INSTALL_DESTINATIONS)
  set(_dir "${_root}/${_dest}")
  # The directory and each missing parent of it, up to the first one that exists.
  while(NOT IS_DIRECTORY "${_dir}")
    list(APPEND _created "${_dir}")
    get_filename_component(_parent "${_dir}" DIRECTORY)
    if(_parent STREQUAL _dir)
      break()
    endif()
    set(_dir "${_parent}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES _created)
list(JOIN _created "\n" _text)
file(WRITE "${NASSCOUT_INSTALL_DIRS_RECORD}" "${_text}\n")
