# vantor_add_xvfb_gtest(name SOURCES... [LIBS ...]): a GoogleTest executable whose tests each
# run in their own process with their own Xvfb display (-displayfd, 24-bit, 96 DPI) and SDL's
# dummy audio driver. Xvfb comes from tools/setup.sh.
include_guard(GLOBAL)

find_program(VANTOR_XVFB Xvfb)
add_library(vantor_xvfb STATIC ${CMAKE_SOURCE_DIR}/tests/support/xvfb_display.cpp)
target_include_directories(vantor_xvfb PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
vantor_warnings(vantor_xvfb)
add_library(vantor_xvfb_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/xvfb_main.cpp)
target_link_libraries(vantor_xvfb_main PUBLIC vantor_xvfb GTest::gtest)
vantor_warnings(vantor_xvfb_main)

function(vantor_add_xvfb_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vantor_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantor_xvfb_main GTest::gtest Threads::Threads)
  # One label (test discovery takes no list here): `window`, or `window_unsanitized` for a test
  # left out of the sanitizer run (its -LE unsanitized and a -L window both match it).
  set(label window)
  if(name IN_LIST VANTOR_UNSANITIZED_TESTS)
    set(label window_unsanitized)
  endif()
  # The instrumented programs of the sanitizer build run several times slower (a test that
  # interprets a 700-frame windowed run takes about 300 s there on a loaded machine).
  set(timeout 300)
  if(VANTOR_SANITIZE)
    set(timeout 900)
  endif()
  # COST: CTest starts these long tests first, so that none of them is left to run alone at the
  # end of a parallel run (a fresh build folder has no timings of its own for CTest to order by).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout} LABELS ${label} COST 60
                       ENVIRONMENT "SDL_AUDIODRIVER=dummy;VANTOR_WINDOW_HIDDEN=")
endfunction()
