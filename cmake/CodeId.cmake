# Writes OUT, a header defining VANTOR_OVERLAY_CODE_ID: the SHA-1 of the sources that decide what
# code an overlay holds (the translator and the runtime interface it is written against). A cached
# overlay built by a program whose sources differ is not loaded. Run at build time:
#   cmake -DOUT=header -DSOURCES="a;b;..." -P CodeId.cmake
set(all "")
foreach(f IN LISTS SOURCES)
  file(SHA1 "${f}" h)
  string(APPEND all "${h}")
endforeach()
string(SHA1 id "${all}")
set(text "// Generated: the identity of the code an overlay of this program holds.\n#pragma once\n#define VANTOR_OVERLAY_CODE_ID \"${id}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
