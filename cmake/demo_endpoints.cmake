# The demo's endpoints, read from console/.env.loopback: that build profile names where the
# demo's console reaches the rover (SSH) and the router, so the programs that stand in for them
# listen where it looks. Sets KELTI_DEMO_ROVER_HOST, _ROVER_PORT, _ROUTER_HOST and _ROUTER_PORT.
include_guard(GLOBAL)
set(kelti_demo_profile ${PROJECT_SOURCE_DIR}/console/.env.loopback)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kelti_demo_profile})
file(STRINGS ${kelti_demo_profile} kelti_demo_lines REGEX "^VITE_(ROVER|ROUTER)_(HOST|PORT)=")
foreach(line IN LISTS kelti_demo_lines)
  string(REGEX MATCH "^VITE_([A-Z_]+)=(.*)$" matched "${line}")
  set(KELTI_DEMO_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
foreach(device ROVER ROUTER)
  # The stand-ins listen on 127.0.0.1 only.
  if(NOT KELTI_DEMO_${device}_HOST STREQUAL "127.0.0.1" OR NOT KELTI_DEMO_${device}_PORT MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${kelti_demo_profile}: VITE_${device}_HOST must be 127.0.0.1 and "
                        "VITE_${device}_PORT a port number")
  endif()
endforeach()
