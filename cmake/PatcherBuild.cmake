# Building patchers. The stub (the patcher program with its resources and no patch) is linked
# once; every patcher is made from it by the patch maker, velmora-patch, run on the build
# machine, exactly as a publisher makes one: the folder packed, the archive and its SHA-256 put
# into a copy of the stub. Test programs that need the patcher's resources in themselves get
# them from windres, with an archive packed by the project's own archive tool.

# The tools must run on the build machine, so cross builds make a host build of them in their
# own tree, unless one is given. A given ovra brings the patch maker built beside it.
set(VELMORA_HOST_OVRA "" CACHE FILEPATH "Host-built ovra that packs patch archives (empty: built here)")
set(VELMORA_HOST_VELMORA_PATCH "" CACHE FILEPATH
  "Host-built velmora-patch that makes patchers (empty: the one beside VELMORA_HOST_OVRA, or built here)")
if(VELMORA_HOST_OVRA)
  set(velmora_ovra ${VELMORA_HOST_OVRA})
  get_filename_component(host_tools_dir ${VELMORA_HOST_OVRA} DIRECTORY)
  set(velmora_patch_tool ${host_tools_dir}/velmora-patch)
  add_custom_target(velmora_host_ovra)
elseif(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(host_tools_dir ${CMAKE_BINARY_DIR}/host-tools)
  set(velmora_ovra ${host_tools_dir}/tools/ovra)
  set(velmora_patch_tool ${host_tools_dir}/tools/velmora-patch)
  ExternalProject_Add(velmora_host_ovra
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${host_tools_dir}
    CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release -DNPL_BUILD_TESTS=OFF -DNPL_BUILD_BENCHMARKS=OFF
      -DNPL_BUILD_FUZZERS=OFF -DNPL_BUILD_TOOLS=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_tools_dir} --target ovra patcher-inspect velmora-patch
    BUILD_BYPRODUCTS ${velmora_ovra} ${velmora_patch_tool}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
else()
  set(velmora_ovra $<TARGET_FILE:ovra>)
  set(velmora_patch_tool $<TARGET_FILE:velmora-patch>)
  add_custom_target(velmora_host_ovra DEPENDS ovra velmora-patch)
endif()
if(VELMORA_HOST_VELMORA_PATCH)
  set(velmora_patch_tool ${VELMORA_HOST_VELMORA_PATCH})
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

# velmora_add_patcher_stub(TARGET): the patcher program without a patch (GUI subsystem), with
# the patcher's resources, exporting the library's functions to the modules it loads.
function(velmora_add_patcher_stub target)
  add_executable(${target} WIN32 ${PROJECT_SOURCE_DIR}/app/patch_app.cpp)
  target_link_libraries(${target} PRIVATE velmora_patch)
  npl_export_library_functions(${target})
  # Sections start on page boundaries in the file too, so that the loader can map the image
  # straight from the file; otherwise Wine copies every section, the patch archive included, into
  # the process's private memory at start-up. The patch maker keeps that alignment.
  target_link_options(${target} PRIVATE -Wl,--file-alignment,0x1000)
  velmora_add_patcher_resources(${target})
endfunction()

# velmora_add_patcher(TARGET OUTPUT file [PATCH_DIR folder [METHOD method] [SIGN pfx
# [SIGN_PASSWORD_FILE file] [DEPENDS ...]]]): the patcher `file` made by velmora-patch from the
# stub VelmoraPatchStub and `folder`, its files stored by `method` (raw, code, crypt or
# code+crypt; default raw), signed with the certificate `pfx` when given (DEPENDS: what makes
# it). Without a folder, `file` is a copy of the stub. TARGET builds it (with the default build)
# and its VELMORA_PATCHER property names it.
function(velmora_add_patcher target)
  cmake_parse_arguments(ARG "" "OUTPUT;PATCH_DIR;METHOD;SIGN;SIGN_PASSWORD_FILE" "DEPENDS" ${ARGN})
  if(NOT ARG_OUTPUT)
    message(FATAL_ERROR "velmora_add_patcher(${target}): OUTPUT is required")
  endif()
  if(NOT ARG_METHOD)
    set(ARG_METHOD raw)
  endif()
  get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
  set(sign_options)
  if(ARG_SIGN)
    list(APPEND sign_options --sign ${ARG_SIGN})
    if(ARG_SIGN_PASSWORD_FILE)
      list(APPEND sign_options --sign-password-file ${ARG_SIGN_PASSWORD_FILE})
    endif()
  endif()
  if(ARG_PATCH_DIR)
    file(GLOB_RECURSE patch_files CONFIGURE_DEPENDS ${ARG_PATCH_DIR}/*)
    add_custom_command(OUTPUT ${ARG_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND ${velmora_patch_tool} make --no-progress --stub $<TARGET_FILE:VelmoraPatchStub> --from ${ARG_PATCH_DIR}
        --method ${ARG_METHOD} -o ${ARG_OUTPUT} ${sign_options}
      DEPENDS ${patch_files} VelmoraPatchStub velmora_host_ovra ${ARG_DEPENDS}
      COMMENT "Making the patcher ${ARG_OUTPUT}"
      VERBATIM)
  else()
    add_custom_command(OUTPUT ${ARG_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:VelmoraPatchStub> ${ARG_OUTPUT}
      DEPENDS VelmoraPatchStub
      COMMENT "Copying the stub as the patcher without an archive ${ARG_OUTPUT}"
      VERBATIM)
  endif()
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
  set_target_properties(${target} PROPERTIES VELMORA_PATCHER ${ARG_OUTPUT})
endfunction()

# The path of the host's patch maker, for tests that check made patchers on the build machine.
set(VELMORA_PATCH_TOOL ${velmora_patch_tool})
