# The patcher's version: the one place both the patcher and the publishing tool read it from.
# Releases and self descriptors are judged against it, and the executable carries it as
# resource 40001.
set(VALMORINE_PATCHER_VERSION 6)
