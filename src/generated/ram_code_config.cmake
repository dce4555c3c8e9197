# Writes a translator configuration: the text of IN, then one [[code_copy]] block for the code
# that crt0 copies from the cartridge into internal work RAM (the .iwram section of the image's
# linker map: __iwram_lma, __iwram_start, __iwram_end). Run with cmake -P and
# -DIN=<toml> -DMAP=<image.map> -DOUT=<toml> -DMODE=<arm|thumb>.
file(READ ${IN} text)
file(READ ${MAP} map)
string(REGEX MATCH "0x([0-9a-fA-F]+)[ \t]+__iwram_start = " m1 "${map}")
set(start ${CMAKE_MATCH_1})
string(REGEX MATCH "0x([0-9a-fA-F]+)[ \t]+__iwram_end = " m2 "${map}")
set(end ${CMAKE_MATCH_1})
string(REGEX MATCH "0x([0-9a-fA-F]+)[ \t]+__iwram_lma = " m3 "${map}")
set(lma ${CMAKE_MATCH_1})
if(start AND end AND lma)
  math(EXPR length "0x${end} - 0x${start}")
  math(EXPR source "0x${lma}" OUTPUT_FORMAT HEXADECIMAL)
  if(length GREATER 0)
    string(APPEND text "\n# Code copied into internal work RAM at start-up (from the linker map).\n[[code_copy]]\nsource = ${source}\nlength = ${length}\nmode = \"${MODE}\"\n")
  endif()
endif()
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
