# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cpack before it builds the Debian package: the package's
# dependencies on the libraries are read from the programs by
# dpkg-shlibdeps (Debian's dpkg-dev), which needs file; without them cpack
# would build a package that depends on none of them.
set(missing)
foreach(tool dpkg-shlibdeps:dpkg-dev file:file)
  string(REPLACE ":" ";" pair ${tool})
  list(GET pair 0 program)
  list(GET pair 1 package)
  find_program(found_${program} ${program})
  if(NOT found_${program})
    list(APPEND missing ${package})
  endif()
endforeach()
if(missing)
  list(JOIN missing " " packages)
  message(FATAL_ERROR
    "brindle: the Debian package's dependencies cannot be read without dpkg-shlibdeps and "
    "file; install them first: sudo apt-get install ${packages}")
endif()
