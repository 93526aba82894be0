# Shared helpers for the project's folders.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(fmt REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PostgreSQL REQUIRED)
find_package(ODBC REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Svg Test)

# cc_library(NAME <target> [DEPS ...] [EXCLUDE_DIRS ...] [DIRS ...])
# Builds a static library from every .cpp in the current folder and its
# subfolders. Headers are included as "folder/Header.h" from the root.
# DIRS takes the sources from those subfolders only; EXCLUDE_DIRS leaves
# those subfolders out (they make a library of their own).
function(cc_library)
  cmake_parse_arguments(A "" "NAME" "DEPS;DIRS;EXCLUDE_DIRS" ${ARGN})
  set(srcs)
  if(A_DIRS)
    foreach(d IN LISTS A_DIRS)
      file(GLOB_RECURSE part CONFIGURE_DEPENDS
           ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
      list(APPEND srcs ${part})
    endforeach()
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  foreach(d IN LISTS A_EXCLUDE_DIRS)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${d}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(${A_NAME} STATIC ${srcs})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
endfunction()

# cc_test(NAME <program> [DEPS ...] [LABELS ...] [SHARDS n])
# One GoogleTest program from every .cpp in the current folder (recursive).
# Tests run headless, with a fixed locale, from the test data folder.
# SHARDS: the program's tests split into n runs (GoogleTest's shards) that
# the test driver runs side by side, each within the time bound.
function(cc_test)
  cmake_parse_arguments(A "" "NAME;SHARDS" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  foreach(dep IN LISTS A_DEPS)
    if(dep MATCHES "^cc_" AND NOT TARGET ${dep})
      message(STATUS "Skipping ${A_NAME}: ${dep} is not built yet")
      return()
    endif()
  endforeach()
  add_executable(${A_NAME} ${srcs})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} cc_testsupport GTest::gtest GTest::gmock)
  target_compile_definitions(${A_NAME} PRIVATE
    CC_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    CC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CC_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared"
    CC_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(env "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;CC_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(NOT A_SHARDS OR A_SHARDS LESS 2)
    add_test(NAME ${A_NAME} COMMAND ${A_NAME} --gtest_brief=1)
    set_tests_properties(${A_NAME} PROPERTIES ENVIRONMENT "${env}" LABELS "${A_LABELS}" TIMEOUT 900)
    return()
  endif()
  math(EXPR last "${A_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${A_NAME}_${i} COMMAND ${A_NAME} --gtest_brief=1)
    set_tests_properties(${A_NAME}_${i} PROPERTIES
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i}"
      LABELS "${A_LABELS}"
      TIMEOUT 900)
  endforeach()
endfunction()
