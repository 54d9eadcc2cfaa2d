# What every cross toolchain file here shares, once it has set
# QUORVEL_CROSS_TRIPLE: the target's binary tools beside its compiler, for the
# checks that read the built libraries, and Debian's layout of a cross
# target's files (headers and libraries under /usr/<triple>; programs are the
# build machine's).
set(CMAKE_OBJDUMP ${QUORVEL_CROSS_TRIPLE}-objdump CACHE FILEPATH "objdump of the target")
set(CMAKE_NM ${QUORVEL_CROSS_TRIPLE}-nm CACHE FILEPATH "nm of the target")
set(CMAKE_READELF ${QUORVEL_CROSS_TRIPLE}-readelf CACHE FILEPATH "readelf of the target")

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
