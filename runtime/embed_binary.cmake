# Turns any file into a C++ source defining its bytes as an array and their
# count, for files that the runtime carries inside itself.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -DHEADER=h ?-DGZIP=1?
#        -P embed_binary.cmake
# Defines `const unsigned char SYMBOL[]` and `const std::size_t SYMBOL_size`:
# the file's bytes, or with GZIP set, a gzip stream of them.
set(source "${INPUT}")
if(GZIP)
  set(source "${OUTPUT}.gz")
  file(ARCHIVE_CREATE OUTPUT "${source}" PATHS "${INPUT}" FORMAT raw
    COMPRESSION GZip COMPRESSION_LEVEL 9)
endif()
file(READ "${source}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR count "${digits} / 2")
if(count EQUAL 0)
  message(FATAL_ERROR "embed_binary: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes per output line.
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
  "// Generated from ${name} at build time.\n"
  "#include \"${HEADER}\"\n\n"
  "const unsigned char ${SYMBOL}[] = {\n  ${bytes}\n};\n"
  "const std::size_t ${SYMBOL}_size = ${count};\n")
