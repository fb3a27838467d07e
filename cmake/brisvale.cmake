# Build conventions shared by every package.
#
# A package is a folder with src/ holding its modules. Every .cpp below src/ goes into the
# package's static library, except tests (*_test.cpp, which go into one GoogleTest executable
# per package) and fuzz targets (*_fuzz.cpp, one executable each when BRISVALE_FUZZ is on).

set(BRISVALE_WARNINGS -Wall -Wextra)
if(BRISVALE_WERROR)
  list(APPEND BRISVALE_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O3 reports impossible overlaps inside libstdc++'s own string concatenation
  # (GCC bug 105329), which would fail every Release build.
  list(APPEND BRISVALE_WARNINGS -Wno-restrict)
  # g++ 12 takes the frame allocator of Asio's coroutines for a mismatched new and delete (GCC
  # bug 109224) in every coroutine that returns an awaitable.
  list(APPEND BRISVALE_WARNINGS $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 hides <expected> from compilers that report an older concepts level,
  # although clang 16 implements everything it relies on.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>)
endif()

# BRISVALE_SANITIZE: OFF; ON or "address" for AddressSanitizer with UndefinedBehaviorSanitizer;
# "thread" for ThreadSanitizer (it cannot be combined with the address sanitizer).
string(TOLOWER "${BRISVALE_SANITIZE}" brisvale_sanitize)
if(brisvale_sanitize STREQUAL "thread")
  # Asio's memory fences around each handler are invisible to ThreadSanitizer; the queues that
  # hand handlers between threads are locked, which it does see. The fence left in its reference
  # counts only draws g++'s warning that the sanitizer cannot follow it.
  add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(BRISVALE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(BRISVALE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(BRISVALE_FUZZ_SECONDS 10 CACHE STRING "How long each fuzz target runs under ctest")

# brisvale_package(NAME target [ROOT dir] DEPS libs... [TEST_DEPS libs...] [EXCLUDE regex...]
#                  [SLOW patterns...])
# ROOT is the folder that holds the modules and roots the includes; it defaults to ./src.
# Sources whose path matches an EXCLUDE regex belong to another target and are left out.
# SLOW lists GoogleTest filter patterns (Suite.Test, * allowed) of the tests that run ffmpeg or
# need a second filesystem; they carry the CTest label "slow", which quick runs leave out.
function(brisvale_package)
  cmake_parse_arguments(PKG "" "NAME;ROOT" "DEPS;TEST_DEPS;EXCLUDE;SLOW" ${ARGN})
  if(NOT PKG_ROOT)
    set(PKG_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${PKG_ROOT}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  set(fuzz_sources "")
  foreach(pattern ${PKG_EXCLUDE})
    list(FILTER all_sources EXCLUDE REGEX "${pattern}")
  endforeach()
  foreach(f ${all_sources})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${f})
    else()
      list(APPEND lib_sources ${f})
    endif()
  endforeach()

  add_library(${PKG_NAME} STATIC ${lib_sources})
  target_include_directories(${PKG_NAME} PUBLIC ${PKG_ROOT})
  target_compile_options(${PKG_NAME} PRIVATE ${BRISVALE_WARNINGS})
  target_link_libraries(${PKG_NAME} PUBLIC ${PKG_DEPS})

  if(BRISVALE_TESTS AND test_sources)
    add_executable(${PKG_NAME}_tests ${test_sources})
    target_compile_options(${PKG_NAME}_tests PRIVATE ${BRISVALE_WARNINGS})
    target_link_libraries(${PKG_NAME}_tests PRIVATE ${PKG_NAME} ${PKG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(PKG_SLOW)
      list(JOIN PKG_SLOW ":" slow_filter)
      gtest_discover_tests(${PKG_NAME}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 60
        TEST_FILTER "-${slow_filter}")
      gtest_discover_tests(${PKG_NAME}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 60
        TEST_FILTER "${slow_filter}"
        # Real ffmpeg runs and thousands of flushed journal writes under the sanitizers can take
        # minutes on a two-core machine; the test command's shorter default does not apply here.
        PROPERTIES LABELS slow TIMEOUT 1800)
    else()
      gtest_discover_tests(${PKG_NAME}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 60)
    endif()
  endif()

  if(BRISVALE_FUZZ)
    foreach(f ${fuzz_sources})
      get_filename_component(fuzz_name ${f} NAME_WE)
      add_executable(${fuzz_name} ${f})
      target_link_libraries(${fuzz_name} PRIVATE ${PKG_NAME})
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      add_test(NAME fuzz.${fuzz_name}
        COMMAND ${fuzz_name} -max_total_time=${BRISVALE_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10)
    endforeach()
  endif()
endfunction()
