# Savestate serialise / deserialise time for a live machine (rewind and replays call them often;
# a full save must stay well under a frame). Run by hand: build/bench/savestate_bench
if(TARGET vantor_persistence_savestate AND TARGET vantor_gba_ppu)
  get_target_property(_savestate_bench_type vantor_persistence_savestate TYPE)
  if(NOT _savestate_bench_type STREQUAL "INTERFACE_LIBRARY")
    add_executable(savestate_bench ${CMAKE_CURRENT_LIST_DIR}/savestate_bench.cpp)
    target_link_libraries(savestate_bench PRIVATE vantor_persistence_savestate vantor_gba_ppu benchmark::benchmark)
    vantor_warnings(savestate_bench)
  endif()
endif()
