# Configures and builds the fixture project in WORK (made anew), then reads the batch files CMake
# wrote for its library: batches of three, in listed order, first fit.
#   a: batch 0            b: kept apart from a, so batch 1     c: batch 0
#   d: compiled alone     e: batch 0 (now full)                f, g: batch 1
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK} -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${CXX} -DVANTOR_CMAKE_MODULES=${MODULES}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fixture failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fixture's batches do not compile (sources kept apart or alone shared one):\n${out}")
endif()

file(GLOB batches ${WORK}/CMakeFiles/fixture.dir/Unity/unity_*_cxx.cxx)
list(SORT batches)
set(found)
foreach(batch IN LISTS batches)
  file(STRINGS ${batch} lines REGEX "#include")
  set(members)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*/([a-z])\\.cpp\".*" "\\1" name "${line}")
    string(APPEND members ${name})
  endforeach()
  list(APPEND found ${members})
endforeach()
if(NOT found STREQUAL "ace;bfg")
  message(FATAL_ERROR "batches ${found}, expected ace;bfg (d alone)")
endif()
