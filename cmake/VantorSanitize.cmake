# The sanitizer build: with VANTOR_SANITIZE=ON (clang, `build-asan/`, see tools/bootstrap.sh)
# every target, translated programs included, is compiled and linked with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the process with a failure.
include_guard(GLOBAL)

option(VANTOR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(VANTOR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer
    CACHE INTERNAL "Compile and link options of the sanitizer build")

# libFuzzer targets (and the address-instrumented libraries under them) are made by clang builds
# other than a ThreadSanitizer one, which cannot be combined with AddressSanitizer.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
  set(VANTOR_LIBFUZZER ON)
else()
  set(VANTOR_LIBFUZZER OFF)
endif()

if(VANTOR_SANITIZE)
  add_compile_options(${VANTOR_SANITIZE_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# The sanitizer set is the whole suite: tools/sanitize.sh runs every test of build-asan/ except
# those labelled `unsanitized` (and the fuzz target, which tools/fuzz.sh runs). A test that cannot
# run instrumented goes into VANTOR_UNSANITIZED_TESTS (its executable's name), with the reason
# beside it.
set(VANTOR_UNSANITIZED_TESTS
  # Paced 150-frame windowed runs of the program, captured until the picture settles: the
  # instrumented program on a loaded host may end its run before it has drawn. Their window code
  # runs instrumented in host_window_tests.
  windowed_run_tests
  CACHE INTERNAL "Test executables left out of the sanitizer run")

# vantor_test_labels(<target> <out-var>): the CTest properties for a test executable's tests
# (LABELS unsanitized when it is left out of the sanitizer run), to pass as PROPERTIES to test
# discovery.
function(vantor_test_labels target out)
  if(target IN_LIST VANTOR_UNSANITIZED_TESTS)
    set(${out} LABELS unsanitized PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
