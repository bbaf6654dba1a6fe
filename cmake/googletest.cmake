# GoogleTest and GoogleMock for this build. A native build takes the installed package when
# there is one; a cross build compiles the sources with its own toolchain (Debian's googletest
# package puts them in /usr/src/googletest; VALMORINE_GOOGLETEST_SOURCE points elsewhere).
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest 1.10 CONFIG QUIET)
endif()
if(NOT TARGET GTest::gtest)
  find_path(VALMORINE_GOOGLETEST_SOURCE
    NAMES googletest/include/gtest/gtest.h
    PATHS /usr/src/googletest /usr/src/gtest
    NO_CMAKE_FIND_ROOT_PATH
    DOC "GoogleTest's source tree (the folder holding googletest/ and googlemock/)")
  if(NOT VALMORINE_GOOGLETEST_SOURCE)
    message(FATAL_ERROR "GoogleTest sources not found: install Debian's googletest package "
                        "or set VALMORINE_GOOGLETEST_SOURCE.")
  endif()
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VALMORINE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)
