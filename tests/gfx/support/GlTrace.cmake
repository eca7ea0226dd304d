# gamehost_gl_trace: the GL call trace for test and benchmark binaries. Linking it puts into the
# program its own definition of every GL function listed in GlTraceFunctions.inc, exported, so that
# calls from our libraries, linked statically or shared, go through it (it calls those of GL's
# library).
if(NOT TARGET gamehost_gl_trace)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/GlTraceFunctions.inc _gl_trace_lines REGEX "^GL_TRACE")
  set(_gl_trace_exports)
  foreach(_line IN LISTS _gl_trace_lines)
    string(REGEX REPLACE "^GL_TRACE[A-Z_]*\\([^,]+, *([A-Za-z0-9_]+),.*" "\\1" _fn "${_line}")
    list(APPEND _gl_trace_exports "LINKER:--export-dynamic-symbol=${_fn}")
  endforeach()
  add_library(gamehost_gl_trace OBJECT ${CMAKE_CURRENT_LIST_DIR}/GlTrace.cpp)
  target_include_directories(gamehost_gl_trace PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(gamehost_gl_trace PUBLIC PkgConfig::GLESV2 ${CMAKE_DL_LIBS})
  target_link_options(gamehost_gl_trace INTERFACE ${_gl_trace_exports})
endif()
