# Refuses an #include that runs upward through the layers.
#   cmake -DVALMORINE_ROOT=<tree> -DVALMORINE_LAYER_ORDER=core,trust,... -P check_layers.cmake
# In <tree>/src/<layer>, a file may include "<other>/..." only when <other> is <layer> or comes
# before it in the order. The publishing tool (<tree>/tools/builder) may include the portable
# layers core, trust and formats, and its Windows part also files: the tool and the patcher
# share those rules, and nothing above them.
if(NOT DEFINED VALMORINE_ROOT OR NOT DEFINED VALMORINE_LAYER_ORDER)
  message(FATAL_ERROR "check_layers.cmake needs VALMORINE_ROOT and VALMORINE_LAYER_ORDER")
endif()
string(REPLACE "," ";" order "${VALMORINE_LAYER_ORDER}")

set(faults "")

# check_folder(<folder> <label> <allowed layers...>)
function(check_folder folder label)
  set(allowed ${ARGN})
  file(GLOB_RECURSE files "${folder}/*.h" "${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z_]+)/.*$" "\\1" target "${line}")
      list(FIND order "${target}" target_position)
      if(target_position EQUAL -1)
        continue()  # not one of our layers (a test helper, a generated header)
      endif()
      list(FIND allowed "${target}" permitted)
      if(permitted EQUAL -1)
        file(RELATIVE_PATH shown "${VALMORINE_ROOT}" "${file}")
        string(STRIP "${line}" line)
        set(faults "${faults}\n  ${shown}: ${line} (${label} may include only: ${allowed})")
      endif()
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

set(below "")
foreach(layer IN LISTS order)
  list(APPEND below ${layer})
  if(IS_DIRECTORY "${VALMORINE_ROOT}/src/${layer}")
    check_folder("${VALMORINE_ROOT}/src/${layer}" "src/${layer}" ${below})
  endif()
endforeach()

# Folders under src/ that are not layers would escape the check.
file(GLOB folders LIST_DIRECTORIES true "${VALMORINE_ROOT}/src/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}")
    get_filename_component(name "${folder}" NAME)
    list(FIND order "${name}" known)
    if(known EQUAL -1)
      set(faults "${faults}\n  src/${name}: a folder that is not a layer (add it to VALMORINE_LAYER_ORDER)")
    endif()
  endif()
endforeach()

set(tool "${VALMORINE_ROOT}/tools/builder")
if(IS_DIRECTORY "${tool}")
  check_folder("${tool}/src" "tools/builder/src" core trust formats)
  check_folder("${tool}/linux" "tools/builder/linux" core trust formats)
  check_folder("${tool}/windows" "tools/builder/windows" core trust formats files)
endif()

if(faults)
  message(FATAL_ERROR "Includes that run upward through the layers:${faults}")
endif()
