# Turns a text file into a C++ source defining one NUL-terminated char array.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -DHEADER=h -P embed_text.cmake
# Each byte becomes its own "\xHH" literal, so no character of the text needs
# quoting and adjacent escapes cannot run together.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\"\\\\x\\1\"" bytes "${hex}")
# One output line per line of the text.
string(REPLACE "\"\\x0a\"" "\"\\x0a\"\n  " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
  "// Generated from ${name} at build time; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "const char ${SYMBOL}[] =\n  ${bytes}\"\";\n")
