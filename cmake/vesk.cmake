# Compiler flags are defined once, on an interface target every library links.
add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE -Wall -Wextra -Wshadow -Werror)
# g++ 12 reports std::string concatenations as overlapping copies when optimising
# (GCC bug 105329); the warning is false there and would break the release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vesk_warnings INTERFACE -Wno-restrict)
endif()

# vesk_library(<target> [DEPS <libs...>])
# One folder is one library: every .cpp in the folder except tests (*_test.cpp)
# and entry points (*main.cpp). Tests beside the code form one test binary.
function(vesk_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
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

  if(VESK_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${target}_test ${tests})
      target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS}
                            GTest::gmock GTest::gtest_main vesk_warnings)
      gtest_discover_tests(${target}_test
        PROPERTIES ENVIRONMENT "VESK_TEST_BIN=${CMAKE_BINARY_DIR}/bin;VESK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()
