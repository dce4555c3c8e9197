# Replay capture and verification per frame, replay_hash throughput, rewind capture and restore.
# Run by hand: build/bench/replay_bench
if(TARGET vantor_persistence_replay AND TARGET vantor_persistence_savestate AND TARGET vantor_gba_ppu)
  get_target_property(_replay_bench_type vantor_persistence_savestate TYPE)
  if(NOT _replay_bench_type STREQUAL "INTERFACE_LIBRARY")
    add_executable(replay_bench ${CMAKE_CURRENT_LIST_DIR}/replay_bench.cpp)
    target_link_libraries(replay_bench PRIVATE vantor_persistence_replay vantor_persistence_savestate vantor_gba_ppu
                          benchmark::benchmark)
    vantor_warnings(replay_bench)
  endif()
endif()
