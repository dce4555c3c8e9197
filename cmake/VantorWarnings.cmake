include(VantorSanitize)

# vantor_warnings(target): the project's own code builds with -Wall -Wextra and no warnings.
function(vantor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# vantor_add_gtest(name SOURCES... [LIBS ...] [LABEL label]): one GoogleTest executable registered
# with CTest, its tests labelled LABEL (a test kept out of the sanitizer build is "unsanitized").
function(vantor_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vantor_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  vantor_test_labels(${name} labels)
  if(ARG_LABEL AND NOT labels)
    set(labels LABELS ${ARG_LABEL})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${labels})
endfunction()
