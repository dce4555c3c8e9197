# The audio subsystem's speed: the sound unit and the shadow mixer per emulated second, the
# resampling bridge per second of output, the worst stretch search, driver detection over a
# 32 MiB image, and the AUD0 trial and apply of a savestate load. Run by hand: build/bench/audio_bench
if(TARGET vantor_gba_audio AND TARGET vantor_audio_bridge)
  add_executable(audio_bench ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp)
  target_link_libraries(audio_bench PRIVATE vantor_gba_audio vantor_audio_bridge benchmark::benchmark)
  vantor_warnings(audio_bench)
endif()
