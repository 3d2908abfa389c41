# Compiler flags are defined once, on an interface target every library links.
add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE -Wall -Wextra -Wshadow -Werror)
# g++ 12 reports std::string concatenations as overlapping copies when optimising
# (GCC bug 105329); the warning is false there and would break the release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vesk_warnings INTERFACE -Wno-restrict)
endif()

# The layer of a library folder: a library links only libraries of a lower layer, so that
# core never reaches the browser and mcp and host never reach each other.
# scripts/check-layers checks the includes against the same order.
function(vesk_layer_of folder out)
  if(folder STREQUAL "core/base")
    set(layer 0)
  elseif(folder STREQUAL "core/commands")
    # The command vocabulary names lists the other core libraries own (space colours,
    # settings keys, caption limits), so it sits above them.
    set(layer 2)
  elseif(folder MATCHES "^core/")
    set(layer 1)
  elseif(folder STREQUAL "browser")
    set(layer 3)
  elseif(folder MATCHES "^(host|mcp)$")
    set(layer 4)
  else()
    message(FATAL_ERROR "${folder} is not a library folder; give it a layer in cmake/vesk.cmake")
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# vesk_library(<target> [DEPS <libs...>] [TEST_DEPS <libs...>])
# One folder is one library: every .cpp in the folder except tests (*_test.cpp)
# and entry points (*main.cpp). Tests beside the code form one test binary.
function(vesk_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  vesk_layer_of(${folder} layer)
  set_property(GLOBAL APPEND PROPERTY VESK_LIBRARIES ${target})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|main)\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE vesk_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  set_target_properties(${target} PROPERTIES VESK_LAYER ${layer} VESK_FOLDER ${folder}
                                             VESK_DEPS "${ARG_DEPS}")

  if(VESK_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${target}_test ${tests})
      target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS}
                            GTest::gmock GTest::gtest_main vesk_warnings)
      # One variable per property: a list in ENVIRONMENT would be split into properties of
      # its own on the way through test discovery, and the second variable lost.
      gtest_discover_tests(${target}_test
        PROPERTIES ENVIRONMENT "VESK_TEST_BIN=${CMAKE_BINARY_DIR}/bin"
                   ENVIRONMENT_MODIFICATION "VESK_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}"
        DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

# Fails the configure when a library links one of its own layer or a higher one. Called once
# every library is defined, since a wrong link names a library defined after it.
function(vesk_check_layers)
  get_property(libraries GLOBAL PROPERTY VESK_LIBRARIES)
  foreach(target ${libraries})
    get_target_property(layer ${target} VESK_LAYER)
    get_target_property(folder ${target} VESK_FOLDER)
    get_target_property(deps ${target} VESK_DEPS)
    foreach(dep ${deps})
      if(dep IN_LIST libraries)
        get_target_property(dep_layer ${dep} VESK_LAYER)
        if(NOT dep_layer LESS layer)
          message(FATAL_ERROR "${target} (${folder}) may not link ${dep}: "
                              "a library links only libraries of a lower layer")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
