# Building patchers: a patch archive made from a folder by the project's own archive tool (run on
# the build machine), embedded by windres as resource "RT_RCDATA" / "IDR_ARCHIVE" in language
# 1041, linked with the patcher's code and resources.

# The archive tool must run on the build machine, so cross builds make a host build of it in
# their own tree, unless one is given.
set(VELMORA_HOST_OVRA "" CACHE FILEPATH "Host-built ovra that packs patch archives (empty: built here)")
if(VELMORA_HOST_OVRA)
  set(velmora_ovra ${VELMORA_HOST_OVRA})
  add_custom_target(velmora_host_ovra)
elseif(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(host_tools_dir ${CMAKE_BINARY_DIR}/host-tools)
  set(velmora_ovra ${host_tools_dir}/tools/ovra)
  ExternalProject_Add(velmora_host_ovra
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${host_tools_dir}
    CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release -DNPL_BUILD_TESTS=OFF -DNPL_BUILD_BENCHMARKS=OFF
      -DNPL_BUILD_FUZZERS=OFF -DNPL_BUILD_TOOLS=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_tools_dir} --target ovra patcher-inspect
    BUILD_BYPRODUCTS ${velmora_ovra}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
else()
  set(velmora_ovra $<TARGET_FILE:ovra>)
  add_custom_target(velmora_host_ovra DEPENDS ovra)
endif()

# velmora_add_patch_archive(OUTPUT archive PATCH_DIR folder [METHOD method]): packs `folder`
# into `archive`, its files stored by `method` (raw, code, crypt or code+crypt; default raw) with
# the library's default pass phrase, which is the one the patcher opens them with.
function(velmora_add_patch_archive)
  cmake_parse_arguments(ARG "" "OUTPUT;PATCH_DIR;METHOD" "" ${ARGN})
  if(NOT ARG_METHOD)
    set(ARG_METHOD raw)
  endif()
  file(GLOB_RECURSE patch_files CONFIGURE_DEPENDS ${ARG_PATCH_DIR}/*)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${velmora_ovra} create --no-progress --method ${ARG_METHOD} ${ARG_OUTPUT} ${ARG_PATCH_DIR}
    DEPENDS ${patch_files} velmora_host_ovra
    COMMENT "Packing the patch archive ${ARG_OUTPUT}"
    VERBATIM)
endfunction()

# velmora_add_patcher_resources(TARGET [PATCH_DIR folder [METHOD method] | ARCHIVE file]):
# gives TARGET the patcher's resources and the archive made from `folder`, or the given archive
# file as it is; with neither, no patch archive at all.
function(velmora_add_patcher_resources target)
  cmake_parse_arguments(ARG "" "PATCH_DIR;METHOD;ARCHIVE" "" ${ARGN})
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/resources/velmora.rc)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/resources/velmora.rc TARGET_DIRECTORY ${target} PROPERTY OBJECT_DEPENDS
    "${PROJECT_SOURCE_DIR}/resources/velmora.ico;${PROJECT_SOURCE_DIR}/resources/velmora.manifest;${PROJECT_SOURCE_DIR}/resources/resource.h")
  set(resource_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(archive ${ARG_ARCHIVE})
  if(ARG_PATCH_DIR)
    set(archive ${resource_dir}/patch.ovra)
    velmora_add_patch_archive(OUTPUT ${archive} PATCH_DIR ${ARG_PATCH_DIR} METHOD "${ARG_METHOD}")
  endif()
  if(archive)
    # Without <windows.h> the type RT_RCDATA is a name, as the program looks it up, not the
    # predefined type 10.
    file(CONFIGURE OUTPUT ${resource_dir}/archive.rc CONTENT
      "LANGUAGE 0x11, 0x01\nIDR_ARCHIVE RT_RCDATA \"${archive}\"\n")
    set_source_files_properties(${resource_dir}/archive.rc PROPERTIES OBJECT_DEPENDS ${archive})
    target_sources(${target} PRIVATE ${resource_dir}/archive.rc ${archive})
  endif()
endfunction()

# velmora_add_patcher(TARGET [PATCH_DIR folder [METHOD method] | ARCHIVE file]): a patcher program (GUI
# subsystem) with the resources above, exporting the library's functions to the modules it
# loads.
function(velmora_add_patcher target)
  add_executable(${target} WIN32 ${PROJECT_SOURCE_DIR}/app/patch_app.cpp)
  target_link_libraries(${target} PRIVATE velmora_patch)
  npl_export_library_functions(${target})
  # Sections start on page boundaries in the file too, so that the loader can map the image
  # straight from the file; otherwise Wine copies every section, the patch archive included, into
  # the process's private memory at start-up.
  target_link_options(${target} PRIVATE -Wl,--file-alignment,0x1000)
  velmora_add_patcher_resources(${target} ${ARGN})
endfunction()
