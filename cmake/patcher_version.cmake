# The patcher's version: the one place both the patcher and the publishing tool read it from.
# Releases and self descriptors are judged against it, and the executable carries it as
# resource 40001. The tests build a second patcher with a higher version from the same
# sources (-DVALMORINE_PATCHER_VERSION=7) to publish as a self-update.
set(VALMORINE_PATCHER_VERSION 6 CACHE STRING "The patcher's version number")
if(NOT VALMORINE_PATCHER_VERSION MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VALMORINE_PATCHER_VERSION must be a positive decimal number.")
endif()
