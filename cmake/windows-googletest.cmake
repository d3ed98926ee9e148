# GoogleTest for the Windows build, compiled from the source that Debian's
# googletest package installs (no prebuilt Windows library exists there).
set(TAVORIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own Windows threading, not the POSIX layer mingw-w64 offers.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${TAVORIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main)
  # Its sources are not held to this project's warning flags.
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()
