# npl_export_library_functions(TARGET): makes the Windows executable TARGET export the library's
# 20 heap and 9 lifecycle functions by their plain names (cmake/npl_library_exports.def), and
# links the library that defines them. Elsewhere it only links the library.
function(npl_export_library_functions target)
  target_link_libraries(${target} PRIVATE npl)
  if(WIN32)
    set(definitions ${PROJECT_SOURCE_DIR}/cmake/npl_library_exports.def)
    # The module-definition file goes to the linker as an input of its own; the linker then
    # takes the exported functions from the library even though the program calls none of them.
    target_link_options(${target} PRIVATE ${definitions})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${definitions})
  endif()
endfunction()
