# The layers of src/, lowest first. A layer uses only the layers before it: the build checks
# every #include against this order (cmake/check_layers.cmake) before it compiles anything,
# and each layer's library links only the layers below it.
set(VALMORINE_LAYER_ORDER
  core        # errors, text, numbers, progress, handle owners, block reads, version
  trust       # SHA-256 and ECDSA P-256, lowercase hexadecimal
  formats     # portable rules: manifest, path rules, self descriptor, launcher content,
              # configuration text, URL policy, canonical numbers (no platform call)
  files       # safe paths, durable files, file-system queries
  state       # the state folder, the installation and session locks, the log
  release     # comparing an installation with a release
  transport   # the approved origin and the WinHTTP requests
  config      # loading, validating and saving the configuration
  install     # the Installer: update transaction and recovery journal
  selfupdate  # the patcher's own replacement
  launch      # starting game sessions
  operations  # the use cases that the modes and the window run
  skin        # the skin and the painted controls
  app)        # process entry, modes, window

# valmorine_layer(<name> [PORTABLE sources...] [WINDOWS sources...] [USES layers...]
#                 [SYSTEM libraries...])
# The library valmorine_<name>. PORTABLE sources build everywhere (the publishing tool's native
# build compiles them too); WINDOWS sources only for Windows. USES names the layers below this
# one that it calls directly, exactly the layers its files include (check_layers.cmake compares
# them); SYSTEM the Windows libraries it calls.
function(valmorine_layer name)
  cmake_parse_arguments(ARG "" "" "PORTABLE;WINDOWS;USES;SYSTEM" ${ARGN})
  list(FIND VALMORINE_LAYER_ORDER ${name} position)
  if(position EQUAL -1)
    message(FATAL_ERROR "valmorine_layer: '${name}' is not in VALMORINE_LAYER_ORDER")
  endif()
  foreach(used IN LISTS ARG_USES)
    list(FIND VALMORINE_LAYER_ORDER ${used} used_position)
    if(used_position EQUAL -1 OR NOT used_position LESS position)
      message(FATAL_ERROR "valmorine_layer: ${name} may only use layers below it, not '${used}'")
    endif()
  endforeach()

  set(sources ${ARG_PORTABLE})
  if(WIN32)
    list(APPEND sources ${ARG_WINDOWS})
  endif()
  if(sources)
    add_library(valmorine_${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    # A native build of a layer with nothing portable: it compiles nothing and passes on the
    # layers it uses, so that a portable layer above it still links.
    add_library(valmorine_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(valmorine_${name} ${scope} valmorine_options)
  foreach(used IN LISTS ARG_USES)
    target_link_libraries(valmorine_${name} ${scope} valmorine_${used})
  endforeach()
  if(WIN32 AND ARG_SYSTEM)
    target_link_libraries(valmorine_${name} ${scope} ${ARG_SYSTEM})
  endif()
  if(TARGET valmorine_layer_rules)
    add_dependencies(valmorine_${name} valmorine_layer_rules)
  endif()
endfunction()

# valmorine_layer_rules_target(<source root> <folder>...): the check that runs before every
# layer is compiled. Each folder is checked as the layer of its name; the tool's folders are
# checked with their own allowances (see check_layers.cmake).
function(valmorine_layer_rules_target root)
  string(REPLACE ";" "," order "${VALMORINE_LAYER_ORDER}")
  add_custom_target(valmorine_layer_rules ALL
    COMMAND ${CMAKE_COMMAND} -DVALMORINE_ROOT=${root} "-DVALMORINE_LAYER_ORDER=${order}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_layers.cmake
    COMMENT "Checking that every include runs down the layers"
    VERBATIM)
endfunction()

# valmorine_native_layers(<source root> <layer>...): the named layers in a native (non-Windows)
# build, from their own folders and after the include check; each keeps its portable sources.
function(valmorine_native_layers root)
  valmorine_layer_rules_target(${root})
  foreach(layer IN LISTS ARGN)
    add_subdirectory(${root}/src/${layer} ${CMAKE_BINARY_DIR}/layers/${layer})
  endforeach()
endfunction()
