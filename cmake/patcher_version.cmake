# The patcher's version: the one place both the patcher and the publishing tool read it from.
# Releases and self descriptors are judged against it, and the executable carries it as
# resource 40001 and in its version information.
#
# To publish a new patcher, raise the number on the next line and rebuild: an existing build
# folder takes the new value at its next configure. -DVALMORINE_PATCHER_VERSION=N overrides
# it for one build folder (the tests build a second patcher with 7 that way); the override
# stays until it is given again or the cache entry is removed.
set(_valmorine_version_in_file 6)

# The cache keeps whatever was given last. A cached value that came from this file (it equals
# the file's value at the previous configure) follows the file; one given with -D stays.
if(DEFINED CACHE{VALMORINE_PATCHER_VERSION} AND DEFINED CACHE{VALMORINE_PATCHER_VERSION_FROM_FILE}
   AND NOT VALMORINE_PATCHER_VERSION STREQUAL VALMORINE_PATCHER_VERSION_FROM_FILE)
  set(_valmorine_version_overridden TRUE)
elseif(DEFINED CACHE{VALMORINE_PATCHER_VERSION} AND NOT DEFINED CACHE{VALMORINE_PATCHER_VERSION_FROM_FILE}
       AND NOT VALMORINE_PATCHER_VERSION STREQUAL "6")
  # A build folder configured before the file's value was remembered: 6 was the default then.
  set(_valmorine_version_overridden TRUE)
else()
  set(_valmorine_version_overridden FALSE)
endif()
if(NOT _valmorine_version_overridden)
  set(VALMORINE_PATCHER_VERSION ${_valmorine_version_in_file} CACHE STRING "The patcher's version number" FORCE)
endif()
# The tree's own number, whatever a build folder overrides: what the publishing tool reports,
# the same from every build of one tree.
set(VALMORINE_TREE_PATCHER_VERSION ${_valmorine_version_in_file})
set(VALMORINE_PATCHER_VERSION_FROM_FILE ${_valmorine_version_in_file} CACHE INTERNAL
    "The version cmake/patcher_version.cmake gave at the last configure")
if(NOT VALMORINE_PATCHER_VERSION MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VALMORINE_PATCHER_VERSION must be a positive decimal number.")
endif()
