# Build rules shared by every target of the project.

set(TARVIN_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/../shared/fixtures" CACHE PATH "Shared real-document fixtures")

add_library(tarvin_options INTERFACE)
target_compile_options(tarvin_options INTERFACE -Wall -Wextra)
if(TARVIN_WERROR)
  target_compile_options(tarvin_options INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates <expected> on a concepts level clang reports lower but implements.
  target_compile_options(tarvin_options INTERFACE -U__cpp_concepts -D__cpp_concepts=202002L
                         -Wno-builtin-macro-redefined)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports maybe-uninitialized falsely inside libstdc++ (std::variant, std::optional,
  # std::stop_source, std::regex) once it inlines them, at -O3 and under ASan alike.
  target_compile_options(tarvin_options INTERFACE -Wno-maybe-uninitialized)
endif()
if(WIN32)
  # libstdc++ 12's own semaphores lose a wake-up where there is no futex: a stop_callback destroyed
  # while another thread ran it, which every stopped wait does, hung for good. winpthreads'
  # semaphores do not. Every target of the project, since the choice changes std::stop_token.
  add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
endif()
if(TARVIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  # Sanitized tests run much faster at -O1 and still give usable stacks. Line tables are all the
  # sanitizers' stacks need; full debug info made one test build 8 GB on disk.
  string(APPEND CMAKE_CXX_FLAGS_DEBUG " -O1 -g1")
endif()
if(TARVIN_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sources of one folder: every .cpp below it; *_windows.cpp only on Windows, *_linux.cpp only elsewhere.
function(tarvin_collect_sources out dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_linux\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# tarvin_add_library(<name> [QT] [DEPS targets...]): static library tarvin_<name> from src/<name>;
# QT turns on moc for it.
function(tarvin_add_library name)
  cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
  tarvin_collect_sources(sources "${PROJECT_SOURCE_DIR}/src/${name}")
  if(NOT sources)
    # A library that holds no module yet still takes part in the link graph.
    add_library(tarvin_${name} INTERFACE)
    add_library(tarvin::${name} ALIAS tarvin_${name})
    target_include_directories(tarvin_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(tarvin_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(tarvin_${name} STATIC ${sources})
  add_library(tarvin::${name} ALIAS tarvin_${name})
  target_include_directories(tarvin_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(tarvin_${name} PUBLIC ${ARG_DEPS} PRIVATE tarvin_options)
  if(ARG_QT)
    set_target_properties(tarvin_${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# tarvin_add_tests(<lib> [DEPS targets...]): one test executable <lib>_tests from every .cpp below
# tests/<lib>/ but its helpers/ folder (programs the tests start) and the other system's files.
# Test suites whose names start with RealDocuments, HostileInputs, WptUrl, Journey or
# WindowsJourney carry the ctest labels real-documents, hostile-inputs, wpt-url, journeys and
# windows-journeys (the last run by tools/test-windows, which makes the Windows package they need).
# The tests' environment (offscreen Qt, no proxies, sanitizer options and the leak suppressions
# of tests/support/lsan.supp) is set by tests/support/environment.cpp inside every test
# executable, so it holds when a test binary is run by hand too and passes on to the programs
# that whole-program tests start.

function(tarvin_add_tests lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${lib}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/tests/${lib}/helpers/")
  # As in src: *_windows_test.cpp only on Windows, *_linux_test.cpp only elsewhere, and on Windows
  # none of TARVIN_NOT_ON_WINDOWS_TESTS (tests/CMakeLists.txt says why for each): its sources are
  # left out, its test names filtered out.
  set(not_on_windows_cases "")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_linux_test\\.cpp$")
    foreach(excluded IN LISTS TARVIN_NOT_ON_WINDOWS_TESTS)
      if(excluded MATCHES "\\.cpp$")
        list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/tests/${excluded}")
      else()
        list(APPEND not_on_windows_cases "${excluded}")
      endif()
    endforeach()
  else()
    list(FILTER sources EXCLUDE REGEX "_windows_test\\.cpp$")
  endif()
  if(NOT sources)
    return()
  endif()
  set(target ${lib}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} tarvin_test_support tarvin_options)
  if(CMAKE_CROSSCOMPILING)
    # Each start of the emulator (Wine) costs seconds: a few shards of the whole program run side
    # by side instead of one process per test.
    # The emulator runs in a prefix with the tests' settings (tools/windows/wine-settings).
    # A program the build preset does not build yet is skipped, not failed.
    set(environment "GTEST_TOTAL_SHARDS=4")
    if(not_on_windows_cases)
      list(JOIN not_on_windows_cases ":" filter)
      list(APPEND environment "GTEST_FILTER=-${filter}")
    endif()
    # The shards run in a folder of their own: Windows takes a bare program name for a file of
    # the current folder, and the test programs' folder holds the journeys' java.exe.
    set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}.work")
    file(MAKE_DIRECTORY "${work}")
    foreach(shard RANGE 3)
      add_test(NAME ${target}_shard_${shard}
        COMMAND sh -c "for program; do :; done; test -e \"$program\" || exit 77; exec \"$@\"" shard
          "${PROJECT_SOURCE_DIR}/tools/windows/wine-settings" ${CMAKE_CROSSCOMPILING_EMULATOR}
          "$<TARGET_FILE:${target}>"
        WORKING_DIRECTORY "${work}")
      set_tests_properties(${target}_shard_${shard} PROPERTIES SKIP_RETURN_CODE 77
        ENVIRONMENT "${environment};GTEST_SHARD_INDEX=${shard}")
    endforeach()
    return()
  endif()
  set(labelled RealDocuments HostileInputs WptUrl Journey WindowsJourney)
  set(labels real-documents hostile-inputs wpt-url journeys windows-journeys)
  set(exclude "")
  foreach(suite label IN ZIP_LISTS labelled labels)
    gtest_discover_tests(${target} TEST_FILTER "${suite}*" DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${label}")
    string(APPEND exclude ":${suite}*")
  endforeach()
  string(SUBSTRING "${exclude}" 1 -1 exclude)
  gtest_discover_tests(${target} TEST_FILTER "-${exclude}" DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60)
endfunction()
