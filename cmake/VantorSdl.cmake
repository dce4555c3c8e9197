# vantor_sdl: the one target that carries SDL2, OpenGL, Dear ImGui (Debian's prebuilt 1.86 with
# 16-bit characters), our SDL_Renderer back-end for it and the small compatibility header. The
# game's window (src/host) and the launcher link it, so there is one ImGui set-up and one SDL
# initialisation path. Include this file wherever the target is needed; it is defined once.
include_guard(GLOBAL)

find_package(SDL2 QUIET)
find_package(OpenGL QUIET)
find_library(VANTOR_IMGUI_LIBRARY imgui)
find_path(VANTOR_IMGUI_INCLUDE imgui.h PATH_SUFFIXES imgui)
find_library(VANTOR_STB_LIBRARY stb)  # Debian's imgui uses the system stb_truetype and stb_rect_pack

if(SDL2_FOUND AND OpenGL_FOUND AND VANTOR_IMGUI_LIBRARY AND VANTOR_IMGUI_INCLUDE AND VANTOR_STB_LIBRARY)
  set(VANTOR_SDL_FOUND ON)
  set(vantor_sdl_dir ${CMAKE_SOURCE_DIR}/src/host/imgui)
  add_library(vantor_sdl STATIC ${vantor_sdl_dir}/imgui_impl_sdlrenderer2.cpp)
  target_include_directories(vantor_sdl PUBLIC ${CMAKE_SOURCE_DIR}/src ${VANTOR_IMGUI_INCLUDE}
                                               ${VANTOR_IMGUI_INCLUDE}/backends)
  if(TARGET SDL2::SDL2)
    target_link_libraries(vantor_sdl PUBLIC SDL2::SDL2)
  else()
    target_include_directories(vantor_sdl PUBLIC ${SDL2_INCLUDE_DIRS})
    target_link_libraries(vantor_sdl PUBLIC ${SDL2_LIBRARIES})
  endif()
  target_link_libraries(vantor_sdl PUBLIC ${VANTOR_IMGUI_LIBRARY} ${VANTOR_STB_LIBRARY} OpenGL::GL ${CMAKE_DL_LIBS})
  # SDL.h includes every x86 intrinsics header the compiler has (2.5 MB of AVX-512 declarations)
  # for programs that use them through it: none here does (the vector code includes its own), and
  # without them a source that includes SDL.h compiles in a third of the time.
  target_compile_definitions(vantor_sdl PUBLIC SDL_DISABLE_IMMINTRIN_H SDL_DISABLE_MMINTRIN_H
    SDL_DISABLE_XMMINTRIN_H SDL_DISABLE_EMMINTRIN_H SDL_DISABLE_PMMINTRIN_H)
  vantor_warnings(vantor_sdl)
else()
  set(VANTOR_SDL_FOUND OFF)
  message(STATUS "SDL2, OpenGL or Dear ImGui missing: the windowed host is not built")
endif()
