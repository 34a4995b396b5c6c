# Batched compilation: the .cpp files of a target are compiled a few at a
# time, each batch a generated source that includes them one after the other.
# The headers the files of a batch share (the standard library, fmt, Boost,
# GoogleTest) are then parsed and their templates instantiated once per batch
# instead of once per file, which halves the CPU time of a build.
#
# CMake's own UNITY_BUILD does the same, but its batches name the files by
# absolute paths, so that the compiler cache would never share an object
# between two clones. These batches name them relative to the batch: every
# clone writes the same text.
#
# The files of a batch share one scope: two of them must not define the same
# file-local name (in an anonymous namespace, or static) nor leave a
# using-directive that changes what the next one means. A clash is mostly a
# compile error; a file-local function overloaded by another file's is not,
# and must keep exact argument types. Adding a file moves the files after it
# to other batches.
#
# A file that cannot share a batch with the others of its target sets the
# source property SKIP_UNITY_BUILD_INCLUSION and is compiled alone, as are
# generated sources. -DSKERROW_BATCHES=OFF compiles every file alone (the
# clang-tidy check reads the compile command of each file).

option(SKERROW_BATCHES "Compile the sources of each target in batches" ON)
set(SKERROW_BATCH_SIZE 8 CACHE STRING "Number of source files in a batch")

# Puts the .cpp files of `target` into batches of SKERROW_BATCH_SIZE.
function(skerrow_batch_target target)
  get_target_property(_source_dir ${target} SOURCE_DIR)
  get_target_property(_binary_dir ${target} BINARY_DIR)
  get_target_property(_sources ${target} SOURCES)
  set(_batchable "")
  foreach(_source IN LISTS _sources)
    if(NOT _source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY "${_source_dir}" NORMALIZE)
    get_source_file_property(_alone "${_source}" DIRECTORY "${_source_dir}" SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(_generated "${_source}" DIRECTORY "${_source_dir}" GENERATED)
    if(NOT _alone AND NOT _generated)
      list(APPEND _batchable "${_source}")
    endif()
  endforeach()
  list(LENGTH _batchable _count)
  if(_count LESS 2)
    return()
  endif()
  set(_batch_dir "${_binary_dir}/batches")
  set(_start 0)
  set(_index 0)
  while(_start LESS _count)
    list(SUBLIST _batchable ${_start} ${SKERROW_BATCH_SIZE} _members)
    set(_text "// Generated: compiles these files as one translation unit.\n")
    foreach(_member IN LISTS _members)
      cmake_path(RELATIVE_PATH _member BASE_DIRECTORY "${_batch_dir}" OUTPUT_VARIABLE _relative)
      string(APPEND _text "#include \"${_relative}\"\n")
    endforeach()
    set(_batch "${_batch_dir}/${target}_${_index}.cpp")
    file(CONFIGURE OUTPUT "${_batch}" CONTENT "${_text}" @ONLY)
    # GCC takes an included .cpp file for a header, and warns where a class
    # of it holds a type of its anonymous namespace, as a header's must not.
    set_source_files_properties("${_batch}" DIRECTORY "${_source_dir}" PROPERTIES
      COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
    set_source_files_properties(${_members} DIRECTORY "${_source_dir}" PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE "${_batch}")
    math(EXPR _start "${_start} + ${SKERROW_BATCH_SIZE}")
    math(EXPR _index "${_index} + 1")
  endwhile()
endfunction()

# Batches the sources of every library and executable defined in `dir` and
# below it.
function(skerrow_batch_directory dir)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY" OR _type STREQUAL "EXECUTABLE")
      skerrow_batch_target(${_target})
    endif()
  endforeach()
  get_property(_subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_subdirectory IN LISTS _subdirectories)
    skerrow_batch_directory("${_subdirectory}")
  endforeach()
endfunction()
