# The loopback HTTP(S) test peer (httppeer.py beside this file) as a CTest
# fixture.
#
# cv_add_http_peer(NAME fixture)
# <fixture>.start starts a peer on 127.0.0.1 (free ports) with its state in
# ${CMAKE_BINARY_DIR}/httppeer/<fixture>; <fixture>.stop stops it. The folder
# is returned in ${fixture}_DIR; tests find it in CV_HTTPPEER_DIR and read it
# with tests/support/httppeer/HttpPeer.h:
#   include(${CMAKE_SOURCE_DIR}/tests/support/httppeer/HttpPeer.cmake)
#   cv_add_http_peer(NAME httppeer_mysuite)
#   cv_add_test_suite(mysuite DEPS ... PROPERTIES FIXTURES_REQUIRED httppeer_mysuite
#     ENVIRONMENT CV_HTTPPEER_DIR=${httppeer_mysuite_DIR})
#   cv_http_peer_client(mysuite)
# New routes go into a routes_<name>.py module beside httppeer.py.
if(EXISTS /usr/bin/python3)
  set(CV_PEER_PYTHON /usr/bin/python3)
else()
  find_program(CV_PEER_PYTHON python3 REQUIRED)
endif()
set(CV_HTTPPEER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/httppeer.py)

function(cv_add_http_peer)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/httppeer/${ARG_NAME})
  add_test(NAME ${ARG_NAME}.start COMMAND ${CV_PEER_PYTHON} ${CV_HTTPPEER_SCRIPT} start --dir ${dir})
  add_test(NAME ${ARG_NAME}.stop COMMAND ${CV_PEER_PYTHON} ${CV_HTTPPEER_SCRIPT} stop --dir ${dir})
  set_tests_properties(${ARG_NAME}.start PROPERTIES FIXTURES_SETUP ${ARG_NAME} TIMEOUT 120)
  set_tests_properties(${ARG_NAME}.stop PROPERTIES FIXTURES_CLEANUP ${ARG_NAME} TIMEOUT 60)
  set(${ARG_NAME}_DIR ${dir} PARENT_SCOPE)
endfunction()

# Gives test_<suite> what HttpPeer.h needs to start a peer of its own when it
# runs outside CTest (no CV_HTTPPEER_DIR).
function(cv_http_peer_client suite)
  target_compile_definitions(test_${suite} PRIVATE
    CV_HTTPPEER_PYTHON="${CV_PEER_PYTHON}" CV_HTTPPEER_SCRIPT="${CV_HTTPPEER_SCRIPT}")
endfunction()
