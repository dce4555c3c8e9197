include(VantorSanitize)

# vantor_warnings(target): the project's own code builds with -Wall -Wextra and no warnings.
function(vantor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# vantor_add_gtest(name SOURCES... [LIBS ...]): one GoogleTest executable registered with CTest.
function(vantor_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vantor_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  vantor_test_labels(${name} labels)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${labels})
endfunction()
