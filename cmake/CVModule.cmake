# Shared modules (our DLLs) and the tests that need them registered.

# cv_add_com_module(NAME SOURCES src... [DEPS lib...] [EXPORTS symbol...])
# A loadable module lib<NAME>.so in build/lib that exports only the COM entry
# points (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
# DllUnregisterServer) plus the EXPORTS given. Everything else, the static
# libraries it links included, stays inside the module: hidden visibility,
# --exclude-libs and -Bsymbolic keep each module's copy of the foundation's
# statics (class tables, counters, locks) its own, as separate DLLs would.
# Mark the entry points with CV_DLL_EXPORT (platform/win32/winmodule.h).
function(cv_add_com_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;EXPORTS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} cvwin32)
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  set(globals "")
  foreach(sym DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer ${ARG_EXPORTS})
    string(APPEND globals "    ${sym};\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n${globals}  local:\n    *;\n};\n" @ONLY)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${script} -Wl,-Bsymbolic -Wl,--exclude-libs,ALL)
  if(NOT CV_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,-z,defs)  # every symbol resolved at link time
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# cv_test_modules(SUITE MODULES target...)
# For tests that register modules themselves (one registry per test, see
# tests/testkit/TempRegistry.h): builds cvregsvr and the modules before the
# suite test_<SUITE> and gives it CV_MODULE_<target>, the module's path.
#   cv_add_test_suite(foundation DEPS foundation)
#   cv_test_modules(foundation MODULES cvtest_component)
#   ... TempRegistry reg; reg.regsvr({CV_MODULE_cvtest_component});
function(cv_test_modules suite)
  cmake_parse_arguments(ARG "" "" "MODULES" ${ARGN})
  add_dependencies(test_${suite} cvregsvr ${ARG_MODULES})
  foreach(m IN LISTS ARG_MODULES)
    target_compile_definitions(test_${suite} PRIVATE CV_MODULE_${m}="$<TARGET_FILE:${m}>")
  endforeach()
endfunction()

# cv_register_fixture(NAME fixture MODULES target...)
# A CTest fixture: the test <fixture>.register runs cvregsvr on the modules
# into a registry file of the fixture's own, <fixture>.cleanup removes it. The
# file's path is returned in ${fixture}_REGISTRY. Tests that only read the
# registered classes require the fixture and name the file:
#   cv_register_fixture(NAME comreg MODULES cvtest_component)
#   cv_add_test_suite(foundation DEPS foundation
#     PROPERTIES FIXTURES_REQUIRED comreg ENVIRONMENT CV_REGISTRY=${comreg_REGISTRY})
# Tests that change the registry use a TempRegistry of their own instead.
function(cv_register_fixture)
  cmake_parse_arguments(ARG "" "NAME" "MODULES" ${ARGN})
  set(file ${CMAKE_BINARY_DIR}/registry/${ARG_NAME}.reg)
  set(paths "")
  foreach(m IN LISTS ARG_MODULES)
    list(APPEND paths $<TARGET_FILE:${m}>)
  endforeach()
  add_test(NAME ${ARG_NAME}.register
    COMMAND ${CMAKE_COMMAND} -E env CV_REGISTRY=${file} $<TARGET_FILE:cvregsvr> ${paths})
  # a stale file of an earlier run must not register twice
  add_test(NAME ${ARG_NAME}.reset COMMAND ${CMAKE_COMMAND} -E rm -f ${file} ${file}.lock)
  set_tests_properties(${ARG_NAME}.reset PROPERTIES FIXTURES_SETUP ${ARG_NAME}.reset)
  set_tests_properties(${ARG_NAME}.register PROPERTIES
    FIXTURES_SETUP ${ARG_NAME} FIXTURES_REQUIRED ${ARG_NAME}.reset)
  add_test(NAME ${ARG_NAME}.cleanup COMMAND ${CMAKE_COMMAND} -E rm -f ${file} ${file}.lock)
  set_tests_properties(${ARG_NAME}.cleanup PROPERTIES FIXTURES_CLEANUP ${ARG_NAME})
  set(${ARG_NAME}_REGISTRY ${file} PARENT_SCOPE)
endfunction()
