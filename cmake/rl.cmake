# Shared build settings and the two helpers every folder uses.

add_library(rl_options INTERFACE)
target_compile_options(rl_options INTERFACE -Wall -Wextra)
# g++ 12 reports overlapping copies inside std::basic_string assignments at -O2 that cannot
# happen (a known false positive of that release); it would stop optimised -Werror builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(rl_options INTERFACE -Wno-restrict)
endif()
target_include_directories(rl_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(rl_options INTERFACE
  RL_VERSION_TEXT="${PROJECT_VERSION}"
  RL_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  RL_VERSION_MINOR=${PROJECT_VERSION_MINOR})
if(RL_WERROR)
  target_compile_options(rl_options INTERFACE -Werror)
endif()
if(RL_SANITIZE)
  target_compile_options(rl_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(rl_options INTERFACE -fsanitize=address,undefined)
endif()
if(RL_TSAN)
  target_compile_options(rl_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(rl_options INTERFACE -fsanitize=thread)
endif()

# rl_library(<name> [DEPS <targets>...]): a static library of every .cpp in the calling folder
# (not its subfolders), so adding a source file needs no edit here.
function(rl_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC rl_options ${ARG_DEPS})
  else()
    # A folder whose code is still to come: headers only.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE rl_options ${ARG_DEPS})
  endif()
endfunction()

# rl_tests(<name> [DEPS <targets>...]): one GoogleTest executable of every .cpp in the calling
# test folder, registered with CTest. Tests find the source tree and their fixtures through
# RL_SOURCE_DIR and RL_FIXTURE_DIR, and a scratch folder through RL_TEST_TMP.
function(rl_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE rl_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    RL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    RL_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    RL_TEST_TMP="${PROJECT_BINARY_DIR}/test-tmp")
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/test-tmp)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
